#pragma once
// The dictation library's public face: start a session, receive its events,
// steer it through its handle; ask about the microphone; drop the model.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voice/engine.h"
#include "voice/model.h"
#include "voice/types.h"

namespace voice {

class Session {
 public:
  explicit Session(engine::Session inner) : inner_(std::move(inner)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() = default;  // a held session is stopped as by stop()

  // Hearing again, or not hearing (only the utterance in progress is finished).
  void hear(bool on);
  // Stops hearing; in a fed session a voiced block in the tail then ends the utterance.
  void pause();
  // Ends the session after its last utterance was transcribed and Ended sent.
  void stop();
  // Ends a microphone session without its last utterance; a fed session's
  // last utterance is transcribed as by stop().
  void cancel();
  bool held() const { return inner_.has_value(); }

 private:
  std::optional<engine::Session> inner_;
};

// Audio pushed into a fed session; pushing after the session ended does nothing.
class Feed {
 public:
  explicit Feed(std::weak_ptr<engine::Fed> fed) : fed_(std::move(fed)) {}
  void push(std::span<const float> samples) const { engine::push(fed_, samples); }

 private:
  std::weak_ptr<engine::Fed> fed_;
};

// Dictation from the microphone.
std::expected<Session, StartError> start(const std::filesystem::path& model_path,
                                         const std::optional<std::string>& device, const Options& options,
                                         EventFn events);
// Utterance lines from the microphone.
std::expected<Session, StartError> start_lines(const std::filesystem::path& model_path,
                                               const std::optional<std::string>& device, const Options& options,
                                               EventFn events);
// Utterance lines from pushed audio at `rate` (16000 Hz or more).
std::expected<std::pair<Session, Feed>, StartError> start_feed(const std::filesystem::path& model_path,
                                                               std::uint32_t rate, const Options& options,
                                                               EventFn events);

MicStatus status();
bool mic_not_asked();
std::vector<std::string> microphones();
// The desktop's sound input settings (`engine::open_input_settings` on PATH).
std::expected<void, std::string> open_settings();
void release();

}  // namespace voice
