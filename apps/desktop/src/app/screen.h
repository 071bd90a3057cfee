#pragma once
// `app::Screen`: what the main window shows when it does not show a server's
// page, sent to pages as one compact JSON object tagged by "screen".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "prefs/prefs.h"

namespace app {

namespace screen {

struct Loading {};
struct SignIn {
  std::optional<std::string> error;
};
struct YourOmbrels {
  std::string email;
  std::vector<account::Remembered> ombrels;
  std::vector<std::string> orgs;
  std::optional<std::string> error;
};
struct Where {
  std::optional<std::string> address;
  std::optional<std::string> error;
  bool changing = false;
  bool adding = false;
  bool hosted = false;
};
struct Confirm {
  std::string origin;
  std::string name;
  std::optional<std::string> path;
  bool adding = false;
};
struct Ombrels {
  std::optional<std::string> remove;
};
struct Takeover {
  std::string kind;
  std::string system;
  std::optional<std::string> error;
};
struct Unreachable {
  std::string origin;
  std::string words;
  std::uint64_t since = 0;  // milliseconds since the Unix epoch
};
struct Update {
  std::string version{};
  std::string current{};
  std::string reason{};
  bool failed = false;
  bool restarting = false;
};
struct Server {};

}  // namespace screen

// The variants in their declared order.
using Screen = std::variant<screen::Loading, screen::SignIn, screen::YourOmbrels, screen::Where,
                            screen::Confirm, screen::Ombrels, screen::Takeover, screen::Unreachable,
                            screen::Update, screen::Server>;

// The JSON tag of the screen ("loading", "signIn", …).
const char* tag(const Screen& screen);

// The compact JSON text: "screen" first, then the variant's fields in order;
// an absent text is written as null. Pages get these bytes as they are, as
// the payload of "ombrel:screen" and the answer of `screen_state`.
base::JsonText to_json_text(const Screen& screen);
std::string to_json(const Screen& screen);  // its text

}  // namespace app
