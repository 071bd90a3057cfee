// The tray's text lines: the need line, the state line, the build lines, the
// tooltip and the title.
#include <fmt/format.h>

#include "tray/tray.h"

namespace tray {

// The state word is matched exactly, case included, and a word no branch knows ends in the last
// line: "failed" and "Running" both read "Agents can't start on this computer right now".
// `working` matters only for "running".
std::pair<std::optional<std::string>, std::string> lines(std::uint32_t count,
                                                        const helper::HelperState& state,
                                                        bool keep_service) {
  std::optional<std::string> need;
  if (count == 1)
    need = "1 thing needs you";
  else if (count >= 2)
    need = fmt::format("{} things need you", count);

  const std::string& s = state.state;
  std::string line;
  if (s == "running") {
    if (state.working == 0)
      line = fmt::format("No agents working on {}", kComputer);
    else if (state.working == 1)
      line = fmt::format("1 agent working on {}", kComputer);
    else
      line = fmt::format("{} agents working on {}", state.working, kComputer);
  } else if (s == "starting") {
    line = "Starting…";
  } else if (s == "stopped") {
    line = fmt::format("No new agents start on {}", kComputer);
  } else if (s == "held") {
    // This branch has to come before the plain "busy" one, which would otherwise name another
    // helper even when the background service is the one running. Without `keep_service`,
    // "service" has no branch of its own and falls to the last line.
    line = fmt::format("Getting your server's helper before agents start on {}", kComputer);
  } else if ((s == "busy" || s == "service") && keep_service) {
    line = fmt::format("Agents on {} are run by the background service", kComputer);
  } else if (s == "busy") {
    line = fmt::format("Another helper runs {}", kComputer);
  } else if (s == "signed-out") {
    // A copy, since the shared constant is in lower case and here it opens the sentence: "this
    // computer" becomes "This computer". The cast to unsigned char is needed because `toupper` is
    // undefined for negative values.
    std::string word = kComputer;
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    line = fmt::format("{} is not one of your computers yet", word);
  } else {
    line = fmt::format("Agents can't start on {} right now", kComputer);
  }
  return {need, line};
}

// After the app and helper lines at most one more follows, the first that applies of advice, note,
// getting and behind. A view that is both behind and getting shows only the getting line.
std::vector<std::string> build_lines(const follow::View& view) {
  std::vector<std::string> out{fmt::format("{} {}", kProduct, view.app)};
  if (const auto& helper = view.running ? view.running : view.would_run)
    out.push_back(fmt::format("Helper {}", *helper));
  if (view.advice) {
    // Only the opening words of the advice are looked at. Advice that starts in any other way is
    // shown as the app being the older side.
    out.push_back(view.advice->starts_with("This app is newer")
                      ? "Your server is older than this app: update the server"
                      : "This app is older than your server serves: get the newest Ombrel");
  } else if (view.note) {
    out.push_back(*view.note);
  } else if (view.getting) {
    out.push_back("Getting your server's helper…");
  } else if (view.behind) {
    out.push_back(view.expected ? fmt::format("Your server runs helper {}", *view.expected)
                                : "Your server runs a newer helper");
  }
  return out;
}

// A need count wins over every state and is the only case with a title: 3 gives "Ombrel: 3 need
// you" and "3".
std::pair<std::string, std::optional<std::string>> face(std::uint32_t count,
                                                         const helper::HelperState& chosen,
                                                         bool keep_service) {
  if (count > 0) return {fmt::format("{}: {} need you", kProduct, count), std::to_string(count)};
  if (chosen.state == "running") return {kProduct, std::nullopt};
  // "running" has returned above, so the number of working agents never reaches the tooltip.
  return {fmt::format("{}: {}", kProduct, lines(0, chosen, keep_service).second), std::nullopt};
}

}  // namespace tray
