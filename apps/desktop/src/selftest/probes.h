#pragma once
// The self-test's looks into the app: scripts run in its pages with their
// answers read back, the helper asked whether it answers, and the small
// readings the steps compare. All are called from the self-test thread;
// a page that is missing is never an error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace selftest {

// Runs `script` in the main page, reading no answer.
void main_eval(const app::Shared& app, const std::string& script);
// What the main page shows: "(busy) " when it is busy, then its heading;
// "another page", "no answer" (after 1 s) or "no window" otherwise.
std::string main_says(const app::Shared& app);
// The value of `expression` in the card terminal's page, or null (after 3 s).
nlohmann::json page_says(const app::Shared& app, const std::string& expression);
// Notes the card page's visibility and its terminal area's top in its findings.
void term_visibility(const app::Shared& app);
// Whether the card terminal is shown: its own report first, then its page.
std::optional<bool> term_shown(const app::Shared& app);
// A script that presses the terminal page's shortcut for `key`: Control with
// Shift, as the page takes them here (Control alone belongs to the shell),
// where a Mac holds Command with or without Shift.
std::string kept_key(const std::string& key);
// Whether `value` is an array starting with the numbers a and b.
bool pair(const nlohmann::json& value, double a, double b);
// The unsigned number a file holds, white space and a byte-order mark aside.
std::optional<std::uint64_t> read_count(const std::filesystem::path& path);
// Whether the chosen server's helper answers "status" within about 20 s:
// {"answers", "front", "state"}.
nlohmann::json helper_answers(const app::Shared& app);
// The script that gathers the main page's facts and posts them to "/result".
extern const char* const kFactsProbe;

}  // namespace selftest
