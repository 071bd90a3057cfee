#pragma once
// The sentences the follow machinery shows the person. Failure texts are
// lower-case phrases until `sentence` makes them a problem.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace follow {

// How the texts name the computer the app runs on.
inline constexpr std::string_view kComputer = "this computer";

// Trimmed of Unicode white space, its first character in upper case, ending
// in "." or "…" (an empty text stays empty).
std::string sentence(std::string_view text);

// What to do when the server's own helper could not be got, for a helper
// that reports itself older or newer than the server.
std::optional<std::string> advice(bool older, bool newer,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& problem);

// The words a helper started held carries while it is behind the server.
std::optional<std::string> hold_words(const std::optional<std::string>& helper_build,
                                      std::string_view server_build, bool problem_known,
                                      bool getting);

std::string floor_words(std::string_view build, std::uint64_t floor);

// The note after the helper moved to `new_build`.
std::string moved_words(std::string_view new_build,
                        const std::optional<std::string>& shipped_build);

}  // namespace follow
