/*
 * Starts the self-test on its own detached thread and carries it to the app's end. The thread
 * reads its variables once and then takes one of two ways. The waits run measures the helper
 * before and after its waits and hands the report on to the quit step. The normal run repeats
 * short cycles, collecting entries and the first versioned helper state, until the progress says
 * to stop; then it gathers the report, writes it and quits the app.
 */
#include "selftest/run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "app_shell/quit.h"
#include "app_shell/update_host.h"
#include "base/file.h"
#include "base/url.h"
#include "framework/app.h"
#include "selftest/cycle.h"
#include "selftest/env.h"
#include "selftest/probes.h"
#include "selftest/quit.h"
#include "selftest/report.h"
#include "selftest/steps.h"
#include "selftest/waits.h"
#include "update/check.h"
#include "windows/extra.h"

namespace selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Four cycles take at least a second. Steps that count their waits in cycles get longer or shorter
// with this value.
constexpr auto kCyclePause = 250ms;

struct Start {
  std::optional<std::string> out;
  std::uint64_t seconds = kDefaultSeconds;
};

// Needs a live handle, which run checks before it starts the thread. Any text but "shown" and
// "minimised" leaves the window alone.
void window_action(const app::App& app) {
  auto how = env("OMBREL_SELF_TEST_WINDOW");
  auto window = app.handle()->window("main");
  if (!how || !window) return;
  if (*how == "shown") {
    (void)window->show();
  } else if (*how == "minimised") {
    (void)window->show();
    (void)window->minimize();
  }
}

void start_check(const app::Shared& app) {
  app->task([app] {
    if (update::mark_check()) update::check_now(app_shell::update_host_of(app));
  });
}

// The thread's variables, read once at its start in this order.
struct Vars {
  // For probe and term only being set counts; their text is not used.
  bool probe = false;
  std::optional<std::uint64_t> recheck;
  bool term = false;
  std::optional<std::string> kept, waits;
};

Vars read_vars() {
  Vars v;
  v.probe = env("OMBREL_SELF_TEST_PROBE").has_value();
  v.recheck = env_number("OMBREL_SELF_TEST_RECHECK");
  v.term = env("OMBREL_SELF_TEST_TERM").has_value();
  v.kept = env("OMBREL_SELF_TEST_KEPT");
  v.waits = env("OMBREL_SELF_TEST_WAITS");
  return v;
}

// Ends by quitting the app, so all that asks the live app must come before the last line.
void cycles(const app::Shared& app, const Start& start, const Vars& vars, Clock::time_point began) {
  const auto& [probe, recheck, term, kept] =
      std::tie(vars.probe, vars.recheck, vars.term, vars.kept);
  Entries entries;
  std::optional<Hello> hello;
  const auto& handle = app->handle();
  for (std::uint64_t n = 1;; ++n) {
    const auto elapsed = Clock::now() - began;
    // Built afresh each cycle, because the steps change the flags and entries in between. Seconds
    // are cut, not rounded: 29.9 s counts as 29.
    Progress progress{
        .elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()),
        .seconds = start.seconds,
        .term = term,
        .term_done = TERM_DONE.load(),
        .kept_stop = KEPT_STOP.load(),
        .kept_after_close = std::any_of(entries.begin(), entries.end(),
                                        [](const auto& e) { return e.first == "keptAfterClose"; }),
    };
    if (loop_ends(progress)) break;

    const auto plan = cycle_plan(n, recheck, probe);
    // Cycles count from 1 and the event from 0, so cycle 5 would send 4.
    if (plan.event) app->emit("ombrel:selftest", n - 1);
    if (plan.recheck) start_check(app);
    // At most one of these three happens in a cycle, and closing the meters window goes first.
    if (plan.close_meters) {
      if (auto meters = handle->window(windows::kMeters)) (void)meters->close();
    } else if (plan.window) {
      window_action(*app);
    } else if (plan.probe) {
      main_eval(app, kFactsProbe);
    }
    if (term) term_step(app, n, entries);
    if (kept) kept_step(app, *kept, n, entries);
    // Only the first state with a version is kept. It is looked for once per cycle, so its time
    // can be late by a pause and the cycle's own work.
    if (!hello) {
      auto state = app->helper_state();
      if (state.version) {
        auto since = Clock::now() - began;
        hello = Hello{static_cast<std::uint64_t>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(since).count()),
                      std::move(state)};
      }
    }
    std::this_thread::sleep_for(kCyclePause);
  }

  auto report = end_report(app, hello, entries);
  // A failed write is ignored so that the app still quits; without an output path no report is
  // written.
  if (start.out) (void)base::write_whole(*start.out, indented(report));
  app_shell::quit(app);
}

// waits_quit takes over both the report file and the quitting, so anything to be reported must be
// in the object before that call.
void waits_run(const app::Shared& app, const Start& start, const std::string& waits_text) {
  nlohmann::json report = nlohmann::json::object();
  report["helperBefore"] = helper_answers(app);
  report["waits"] = waits(app, waits_text);
  report["helperAfter"] = helper_answers(app);
  waits_quit(app, report, start.out);
}

}  // namespace

void run(const app::Shared& app) {
  if (!app->handle()) return;
  auto bad = env("OMBREL_SELF_TEST_BAD");
  Start start{.out = env("OMBREL_SELF_TEST_OUT"),
              .seconds = run_length(env("OMBREL_SELF_TEST_SECONDS"))};
  // Text that does not parse as a URL with this ending opens nothing, and the run goes on.
  if (bad)
    if (auto address = base::Url::parse(*bad + "/?variant=bad"))
      windows::open_meters_at(app, address->href());
  // The thread holds its own copies of app and start, as run returns long before it ends. The
  // clock starts inside it, so opening the meters window is not counted.
  std::thread([app, start] {
    const auto began = Clock::now();
    const auto vars = read_vars();
    if (vars.waits)
      waits_run(app, start, *vars.waits);
    else
      cycles(app, start, vars, began);
  }).detach();
}

}  // namespace selftest
