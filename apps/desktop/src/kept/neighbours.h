#pragma once
// What this module asks of its neighbours: the card terminals (which card is
// shown, how the helper runs for a server, links in a screen text), the
// terminal settings the app manages, the clipboard writer and reader and the
// app's resource folder. Their modules hand them over once at set-up; until then
// each answers as a build without that neighbour: no card shown, no helper
// program for a server, no link, the default settings; the clipboard is the
// app's own writer and reader unless others are handed over.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"

namespace kept {

// The card terminal shown at this moment.
struct ShownCard {
  std::string card;    // the card reference its page gave
  std::string origin;  // the origin of that page
};

// How the card terminals run the helper for one server.
struct HelperCommand {
  std::vector<std::string> program;                         // the program, then its leading arguments
  std::vector<std::pair<std::string, std::string>> env;     // added for that server
};

struct Neighbours {
  std::function<std::optional<ShownCard>()> shown_card{};
  // None when the card terminals do not run the helper; words when they
  // cannot for that origin.
  std::function<base::Result<std::optional<HelperCommand>>(const app::App&, const std::string&)>
      helper_program{};
  // A link of the app's own schemes covering the cell, or null.
  std::function<nlohmann::json(const std::string& screen, std::uint16_t col, std::uint16_t row)>
      plain_app_link{};
  // The person's terminal settings, when the app manages a settings store.
  std::function<std::optional<nlohmann::json>()> settings{};
  // Puts a text on the system clipboard.
  std::function<base::Status(const std::string&)> set_clipboard{};
  // Puts a text on the PRIMARY selection (what a mouse selection offers).
  std::function<base::Status(const std::string&)> set_primary{};
  // The text of the system clipboard, or of PRIMARY when asked.
  std::function<base::Result<std::string>(bool primary)> clipboard_text{};
  std::optional<std::filesystem::path> resources{};
};

// Replaces what was handed over (any thread; readers take a copy).
void set_neighbours(Neighbours neighbours);
Neighbours neighbours();

std::optional<ShownCard> shown_card();
base::Result<std::optional<HelperCommand>> helper_program(const app::App& app,
                                                          const std::string& origin);
nlohmann::json plain_app_link(const std::string& screen, std::uint16_t col, std::uint16_t row);
// The managed settings, or the defaults when none are managed.
nlohmann::json terminal_settings();
base::Status set_clipboard(const std::string& text);
base::Status set_primary(const std::string& text);
base::Result<std::string> clipboard_text(bool primary);

}  // namespace kept
