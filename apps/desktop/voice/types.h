#pragma once
// What dictation sessions report and how they fail.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace voice {

// Why a session could not start or stopped. The kinds keep this order.
struct StartError {
  enum class Kind { MicDenied, NoMic, NoModel, Unsupported, Other };
  std::string message;  // a sentence for the person, shown as it is
  Kind kind = Kind::Other;
  bool operator==(const StartError&) const = default;
};

namespace event {
struct Level { float value = 0; };
struct Partial { std::string text; };
struct Final { std::string text; };
struct Line {
  std::string text;
  std::uint64_t start_ms = 0;  // since the session's first sample
  std::uint64_t end_ms = 0;
};
struct Error { StartError error; };
struct Ended {};
}  // namespace event

using Event = std::variant<event::Level, event::Partial, event::Final, event::Line, event::Error,
                           event::Ended>;

// Called from the engine thread and, for Level, the level thread at once:
// it must be thread-safe and return quickly.
using EventFn = std::shared_ptr<const std::function<void(Event)>>;

// Dictation turns speech into finished text; lines keeps utterances with their times.
enum class Mode { Dictation, Lines };

// Engine options, copied into each session.
struct Options {
  std::optional<std::uint32_t> threads;  // wished recognition threads
  std::string_view language = "en";      // one of voice::LANGUAGES
  bool partials = false;
  bool echo = false;
};

struct MicStatus {
  enum class State { Ready, Unsupported, Blocked };
  State state = State::Ready;
  std::string message;
};

}  // namespace voice
