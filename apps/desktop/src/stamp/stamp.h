#pragma once
// Build stamps: "0.1.28 (2026-12-08, dbfdf6a)", a version, a space and, in
// the last parentheses, pieces separated by ", " in any order. Helpers, helper
// copies, the server and the app all name builds this way; every comparison of
// builds goes through these functions. Malformed input yields none or no,
// never an error.
//
// The app's own stamp carries the day of the build and the commit it was
// built from, both fixed when the build is configured.
// Tier: foundation — uses only other foundation modules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stamp {

// The first commit piece (7 to 12 lower-case hexadecimal characters), cut to 7.
std::optional<std::string> commit_of(std::string_view stamp);
// The first date piece (YYYY-MM-DD in shape; the calendar is not consulted).
std::optional<std::string> date_of(std::string_view stamp);
// The third number of the version, the build count.
std::optional<std::uint64_t> count_of(std::string_view stamp);
// Both name the same build: equal commits when both have one, else equal texts.
bool same_build(std::string_view first, std::string_view second);
// The first is an older build than the second. Two different builds of one
// date are each older than the other; an undated build is older than any.
bool older(std::string_view first, std::string_view second);
// This app's own stamp for its version: "{version} ({date}, {commit})".
std::string app_build(std::string_view version);

}  // namespace stamp
