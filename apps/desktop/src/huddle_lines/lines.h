#pragma once
// The lines of a huddle, one JSON object per line in
// `<home>/huddles/<huddle id>.jsonl` (folder 0700, file 0600), appended and
// never rewritten. Each (speaker, seq) is kept once per file; the numbers
// "n" go on from the file's after a restart.
//
// The huddle_lines module owns these files and the person's own lines read
// back, with the page commands for both.
// Tier: service — uses only other services, the record and foundation modules.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "huddle_link/line.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace huddle_lines {

inline constexpr const char* kNotAHuddle = "Not a huddle.";
inline constexpr const char* kNotAPerson = "Not a person.";
inline constexpr const char* kNotALine = "Not a line Ombrel keeps.";
inline constexpr std::size_t kMostOwnLines = 2000;

// One line of a huddle's file.
struct Kept {
  std::uint64_t n = 0;
  std::uint64_t at = 0;  // ms since the Unix epoch
  Line line;
};
// A file line as a Kept, or none when it does not read as one.
std::optional<Kept> read_kept(std::string_view text);
nlohmann::ordered_json kept_json(const Kept& kept);

base::Result<std::filesystem::path> file_of(const std::filesystem::path& home, const std::string& huddle);

// Keeps the line in the huddle's file at `now_ms`: its new number, or none
// when that (speaker, seq) was kept before.
base::Result<std::optional<std::uint64_t>> keep(const std::filesystem::path& home,
                                                const std::string& huddle, const Line& line,
                                                std::uint64_t now_ms);

// The person's own lines of the huddle, by "seq", the last 2,000.
base::Result<nlohmann::ordered_json> own_lines(const std::filesystem::path& home,
                                               const std::string& huddle, const std::string& person);

base::Result<std::optional<std::uint64_t>> huddle_line_keep(const desktop_main::Caller& caller,
                                                            app::App& app, const std::string& huddle,
                                                            const Line& line);
base::Result<nlohmann::ordered_json> huddle_own_lines(const desktop_main::Caller& caller, app::App& app,
                                                      const std::string& huddle,
                                                      const std::string& person);

}  // namespace huddle_lines
