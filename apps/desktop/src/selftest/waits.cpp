/*
 * Puts a series of screens into the main window, does one thing on each and records how the page's
 * words change. waits builds the situations as Flow values and run_flow plays them one after
 * another, sleeping and polling on the calling thread. Each flow takes about 9 s (1.5 s to settle,
 * 7.5 s of watching), so the eleven flows and the first wait of 8 s block the caller for some 107
 * s. The flows share one app, so whatever an action changes there is still in force for the next.
 */
#include "selftest/waits.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/moves.h"
#include "app_shell/links.h"
#include "app_shell/update_host.h"
#include "base/url.h"
#include "selftest/env.h"
#include "selftest/probes.h"
#include "update/window.h"
#include "windows/main_window.h"

namespace selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kFirstWait = 8s;
constexpr auto kSettle = 1500ms;
constexpr auto kWatch = 7500ms;
constexpr auto kPoll = 10ms;
constexpr const char* kCantReach = "Can't reach your Ombrel.";
constexpr const char* kUpdateFails = "the self-test's update is not a real one";

// The action runs later than the code that builds it, which is why the closures below capture
// their strings by value. The label is reported under "press".
struct Flow {
  app::Screen screen;
  std::function<void()> action;
  std::string label;
};

// The steady clock never runs backwards, so the count is not negative and the cast is sound as
// long as `from` was taken earlier.
std::uint64_t ms_since(Clock::time_point from) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

json run_flow(const app::Shared& app, const Flow& flow) {
  app->set_screen(flow.screen);
  windows::show_screens(app);
  std::this_thread::sleep_for(kSettle);
  // Read only after the settling time, so that the words of the previous screen are not taken as
  // this flow's starting point.
  const std::string before = main_says(app);
  // Taken before the action, so time spent inside the action counts in "ms" and comes off the 7.5
  // s of watching.
  const auto start = Clock::now();
  flow.action();
  json then = json::array();
  std::string last = before;
  while (Clock::now() - start < kWatch) {
    std::string now = main_says(app);
    const auto ms = ms_since(start);
    // Only a reading that differs from the one before is kept: A, A, B, A gives two entries, B and
    // A. No change gives an empty array, and a text that comes and goes between two polls is
    // missed.
    if (now != last) {
      then.push_back({{"ms", ms}, {"shows", now}});
      last = std::move(now);
    }
    std::this_thread::sleep_for(kPoll);
  }
  return {{"before", before}, {"press", flow.label}, {"then", then}};
}

app::Screen unreachable(const std::string& origin) {
  return app::screen::Unreachable{.origin = origin, .words = kCantReach, .since = 0};
}

}  // namespace

// Dumping the text as JSON yields a quoted, escaped script string. The replace handler swaps
// invalid UTF-8 for U+FFFD where the default would throw, and "?." makes a missing button a no-op.
std::string press_script(const std::string& text) {
  return fmt::format(
      "[...document.querySelectorAll('main.page button')].find((b) => "
      "b.textContent.includes({}))?.click()",
      json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string open_link_to(const std::string& address) {
  return fmt::format("{}://open?server={}", "ombrel",
                     base::percent_encode(address, base::EncodeSet::Component));
}

json waits(const app::Shared& app, const std::string& address) {
  const std::string silent = env("OMBREL_SELF_TEST_WAITS_NEVER").value_or("");
  std::this_thread::sleep_for(kFirstWait);
  // Read once, before the flows, so that later "Can't reach" screens name this origin even if a
  // flow has moved the app elsewhere.
  const std::string chosen = app->origin().value_or("");
  const app::Screen update_screen = app::screen::Update{.version = "9.9.9",
                                                        .current = app->version(),
                                                        .reason = "Your server moved to 9.9.9.",
                                                        .failed = false,
                                                        .restarting = false};
  // The script is built now and owned by the returned closure; the `button` pointer is not kept.
  auto press = [&](const char* button) {
    return [app, script = press_script(button)] { main_eval(app, script); };
  };
  const Flow update_flow{update_screen,
                         [app, press = press("Restart now")] {
                           update::pretend_ready(app_shell::update_host_of(app), "9.9.9", [] {
                             // The pretended update takes 2 s and then fails, well inside the 7.5
                             // s watch, so the page's response to the failure can be recorded too.
                             std::this_thread::sleep_for(2s);
                             return base::Status(base::fail(kUpdateFails));
                           });
                           press();
                         },
                         "A new Ombrel is ready: Restart now"};
  // Still an array, though of one flow, so a reader of the report meets the same shape in both
  // modes.
  if (present("OMBREL_SELF_TEST_WAITS_SHORT")) return json::array({run_flow(app, update_flow)});

  const std::string link = open_link_to(address);
  const std::vector<Flow> flows = {
      {unreachable(chosen), press("Try again"), "Can't reach: Try again, the server slow"},
      {unreachable(silent), press("Try again"), "Can't reach: Try again, nothing answers"},
      {app::screen::Where{.address = address,
                          .error = std::nullopt,
                          .changing = true,
                          .adding = false,
                          .hosted = true},
       press("Cancel"), "Change server: Cancel"},
      {app::screen::Where{.address = address,
                          .error = std::nullopt,
                          .changing = false,
                          .adding = true,
                          .hosted = true},
       press("Continue"), "Add another Ombrel: Continue"},
      {app::screen::Confirm{.origin = silent, .name = "Slow", .path = std::nullopt, .adding = true},
       press("Connect"), "Connect to it? Connect"},
      {unreachable(chosen),
       [app, address] {
         app::move_to(app, address, std::nullopt);
         windows::show_main(app);
       },
       "Can't reach: open another Ombrel, slow"},
      {unreachable(chosen),
       [app, silent] {
         app::move_to(app, silent, std::nullopt);
         windows::show_main(app);
       },
       "Can't reach: open another Ombrel, nothing answers"},
      {unreachable(chosen), [app] { app::open_path(app, "/card/a/1"); },
       "A notification clicked while Can't reach shows"},
      {app::screen::Ombrels{.remove = std::nullopt}, [app, link] { app::open_link(app, link); },
       "A link to an Ombrel not held yet"},
      update_flow,
      {app::screen::Ombrels{.remove = std::nullopt}, press("Done"), "Ombrels: Done"},
  };
  json out = json::array();
  for (const auto& flow : flows) out.push_back(run_flow(app, flow));
  return out;
}

}  // namespace selftest
