#pragma once
// The dictation engine's recogniser: one speech model kept loaded for the
// whole process, a recognition session per dictation session, and the
// cleaning of the text it hears.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/speech/recogniser.h"
#include "voice/cutter.h"
#include "voice/types.h"

namespace voice::speech {

// Recognition threads: half the processors, 1 to 4, and no more than wished.
std::int32_t threads(std::optional<std::uint32_t> wish);
// The same for a given processor count (none when it cannot be read).
std::int32_t threads(std::optional<std::uint32_t> wish, std::optional<unsigned> processors);

class Speech final : public Transcriber {
 public:
  static std::expected<Speech, StartError> open(const std::filesystem::path& model_path, Mode mode,
                                                std::string_view language, std::int32_t threads);
  Speech(Speech&&) noexcept = default;
  Speech& operator=(Speech&&) noexcept = default;

  std::string transcribe(std::span<const float> samples, Pass pass) override;

 private:
  Speech(platform::speech::Session session, platform::speech::RunOptions options, bool trace)
      : session_(std::move(session)), options_(std::move(options)), trace_(trace) {}
  platform::speech::Session session_;
  platform::speech::RunOptions options_;
  bool trace_;
};

// Drops the cached model; running sessions keep theirs until they end.
void release();

// Whitespace collapsed, sentences repeated back to back kept once, and a
// trailing fragment that repeats the start of the last sentence dropped.
std::string clean(std::string_view text);

// The last steps of a pass: the text cleaned, and for a Line pass nothing
// when no letter or digit is left (noise). Traces the drop when `trace`.
std::string finish_text(std::string_view text, Pass pass, bool trace);

// True when `text` holds a Unicode letter or digit.
bool has_letter_or_digit(std::string_view text);

namespace loaded {
// True while a model is cached (for tests and diagnostics).
bool cached();
}  // namespace loaded

}  // namespace voice::speech

namespace voice::device {
// "{}, {}" from the device's two descriptions, else the back end's name.
std::string name(const platform::speech::Model& model);
}  // namespace voice::device
