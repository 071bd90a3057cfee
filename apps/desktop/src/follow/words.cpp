/*
 * Puts the state of the helper build into words for the person, from flags, build names and
 * failure phrases the caller passes in. `sentence` tidies a loose phrase; the other public
 * functions fill fixed templates, and those that return an optional give nullopt when there is
 * nothing to say. No state is kept between calls. Where builds must be ordered, that is left to
 * `stamp`.
 */
#include "follow/words.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "follow/settings.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

// Strips Unicode White_Space from one end of `text`.
std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // `begin` and `end` move only after a whole code point has proved to be white space, so a cut
  // never falls inside a multi-byte character: a leading U+00A0 takes `begin` from 0 to 2.
  // Ill-formed bytes give a negative `c` and stop the trimming.
  std::int32_t begin = 0, end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t at = begin;
    UChar32 c;
    U8_NEXT(s, at, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = at;
  }
  // Text that is all white space has `begin` equal to `end` by now, so this loop is skipped and
  // the result is empty.
  while (end > begin) {
    std::int32_t at = end;
    UChar32 c;
    U8_PREV(s, begin, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

std::string upgrade_command() {
  return fmt::format("curl -fsSL {}/ombrel-server.mjs | bun run - upgrade",
                     settings::kDownloads[0]);
}

}  // namespace

std::string sentence(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return "";
  const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
  std::int32_t at = 0;
  UChar32 c;
  U8_NEXT(s, at, static_cast<std::int32_t>(t.size()), c);
  std::string out;
  if (c >= 0) {
    // The root locale keeps the result the same in every language setting, so "i" becomes "I"
    // under Turkish too. Full case mapping may lengthen the text: "ß" becomes "SS".
    icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  } else {
    // An ill-formed first sequence is copied as it stands; `at` is already past it, so the append
    // below continues from the right byte.
    out.assign(t.substr(0, at));
  }
  out.append(t.substr(at));
  if (!out.ends_with(".") && !out.ends_with("…")) out.push_back('.');
  return out;
}

std::optional<std::string> advice(bool older, bool newer,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& problem) {
  // Both optional parts bring their own leading space, so an absent one leaves no gap in the
  // template. `problem` goes in unchanged between two sentences and so has to be a finished
  // sentence already.
  std::string one = expected ? fmt::format(" ({})", *expected) : "";
  std::string two = problem ? " " + *problem : "";
  // Tested before `older`, so this text wins if both flags are set.
  if (newer)
    return fmt::format(
        "This app is newer than your server{}, and it could not get your server's own helper.{} "
        "No agents start on {} until the server is updated. If Ombrel hosts your server, that is "
        "done for you: wait a few minutes. On a server you run: in Settings, Server press Back up "
        "and upgrade, or on the server's computer run: {}",
        one, two, kComputer, upgrade_command());
  if (older)
    return fmt::format(
        "This app is older than your server{} still serves, and it could not get your server's "
        "own helper.{} No agents start on {} until this app is updated: get the newest Ombrel "
        "from {}",
        one, two, kComputer, settings::kSite);
  return std::nullopt;
}

std::optional<std::string> hold_words(const std::optional<std::string>& helper_build,
                                      std::string_view server_build, bool problem_known,
                                      bool getting) {
  // A helper whose build is unknown counts as behind the server; only a known build that is not
  // older ends the hold text here.
  if (helper_build && !stamp::older(*helper_build, server_build)) return std::nullopt;
  std::string one = helper_build ? " " + *helper_build : "";
  // Fetching outranks a known problem: during a new try the progress text shows even if an earlier
  // failure is on record.
  if (getting)
    return fmt::format(
        "This app's helper{} is older than your server's, {}. Getting your server's…", one,
        server_build);
  if (problem_known) return std::nullopt;
  return fmt::format(
      "This app's helper{} is older than your server's, {}. The app gets your server's first.", one,
      server_build);
}

std::string floor_words(std::string_view build, std::uint64_t floor) {
  return fmt::format(
      "Your server names helper {}, older than the oldest this app runs (0.1.{}): the server needs "
      "updating.",
      build, floor);
}

std::string moved_words(std::string_view new_build,
                        const std::optional<std::string>& shipped_build) {
  auto mine = stamp::count_of(new_build);
  auto shipped = shipped_build ? stamp::count_of(*shipped_build) : std::nullopt;
  // Only two readable counts can show a step back: 7 against a shipped 9 gives this text, while 9
  // against 9, or a missing count, gives the plain note below.
  if (mine && shipped && *mine < *shipped)
    return fmt::format(
        "This app is newer than your server, so {} runs your server's own helper, {}. Agents start "
        "as usual.",
        kComputer, new_build);
  return fmt::format("The helper on {} moved to {}, the build your server runs.", kComputer,
                     new_build);
}

}  // namespace follow
