#pragma once
// The self-test's report: one JSON object whose objects keep their keys in
// ascending byte order at every depth (nlohmann::json's own order), the
// pieces of it read from files, and the report file.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "selftest/steps.h"

namespace selftest {

// The log's lines that name the helper keeper, following or the front door,
// joined with "\n"; "" when the log is unreadable or not UTF-8 text.
std::string keeper_lines(const std::filesystem::path& log);
// The names in a folder, in the order the folder lists them; [] when unreadable.
nlohmann::json folder_names(const std::filesystem::path& folder);
// The step entries as one object; the last entry of a key wins.
nlohmann::json entries_object(const Entries& entries);

// The report as the normal run writes it: two spaces per level, no line
// break after the last "}".
std::string indented(const nlohmann::json& report);

// The helper hello record: when it came, and the state it came with.
struct Hello {
  std::uint64_t ms = 0;
  helper::HelperState state;
};

// The report of a normal run, gathered at its end (blocking: the helpers are
// asked, the follow run is awaited).
nlohmann::json end_report(const app::Shared& app, const std::optional<Hello>& hello,
                          const Entries& entries);

}  // namespace selftest
