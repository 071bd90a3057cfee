#pragma once
// What a caller posts, and the user options of the stack.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "note/image.h"

namespace toast::note {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;
// A shared, thread-safe callback; dropping the last copy of it is how its owner
// learns that the card went.
using Callback = std::shared_ptr<const std::function<void()>>;

enum class Kind : std::uint8_t { Info = 0, Success = 1, Warn = 2, Error = 3 };

struct Action {
  std::string label;
  Callback run;
};

struct Note {
  std::string id;
  std::string title;
  std::string body;
  std::vector<Action> actions;
  Duration timeout{0};  // zero: the default time for this note
  std::optional<Image> thumbnail;
  Callback on_click;    // present: the card is clickable
  Callback on_dismiss;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;  // (light, dark)
  bool silent = false;
  bool sticky = false;
  Kind kind = Kind::Info;
};

// Trims title and body (the body moves up when the title is blank) and keeps
// two actions; nothing when no text is left.
std::optional<Note> clean(Note note);

struct Options {
  std::string corner = "top-right";
  double volume = 0.6;
  bool enabled = true;
  bool sound = true;
  bool confetti = false;

  Options normalized() const;
  bool operator==(const Options&) const = default;
};

// Whether `name` is exactly one of the four corner names.
bool is_corner(std::string_view name);

}  // namespace toast::note
