#pragma once
// The two files a server's helper writes in its home and the app only reads:
// `machine.json` (this computer's record on that server) and `config.json`
// (of which only the web address is read). Every failure reads as none.
#include <filesystem>
#include <optional>
#include <string>

namespace prefs {

// This computer's record on one server.
struct Computer {
  std::string id;  // "machine" in machine.json; never empty
  std::string name;
  friend bool operator==(const Computer&, const Computer&) = default;
};

std::optional<Computer> read_computer(const std::filesystem::path& home);

// The origin of the "webUrl" in the home's config.json.
std::optional<std::string> helper_web_origin(const std::filesystem::path& home);

}  // namespace prefs
