#pragma once
// The waits run's end: it may show every window, read the app menu's quit
// items and hide the windows from sight, then quits the app by
// OMBREL_SELF_TEST_QUIT ("key": the Command-Q key, "menu": the menu's quit
// item, else the app's own quit) and keeps rewriting the report every 20 ms
// with when the windows went and how slowly the main thread answered, until
// the process ends.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "framework/app.h"

namespace selftest {

// Does not return while the app lives; returns only when the main thread
// dropped a job unanswered (the loop is ending), which ends the thread.
void waits_quit(const app::Shared& app, nlohmann::json& report,
                const std::optional<std::string>& out);

// The menu and key work of the quit step, all on the main thread.
namespace mac {

// Runs `job` (which returns a value) on the main thread and waits for its
// result with no limit; none when the loop dropped the job without running it.
template <class F>
auto on_main(const app::Shared& app, F job) -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  app->handle()->run_on_main(
      [promise, job = std::move(job)]() mutable { promise->set_value(job()); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// One quit item of the app menu: where it sits (top-level item, index in
// its submenu) and its object {"key", "menu", "system", "title"}.
struct QuitEntry {
  std::size_t menu = 0, index = 0;
  nlohmann::json item;
};
std::vector<QuitEntry> quits(framework::App& app);
// {"quits": [...], "wants": "Quit Ombrel"}.
nlohmann::json quit_items(framework::App& app);
// Activates the first quit item in the main window's menu bar.
void choose_quit(framework::App& app);
// Presses Control-Q (the app's Command key here) on the main window, through
// GTK's event handling and so its accelerators.
void press_cmd_q(framework::App& app);
// Every window transparent, click-through and behind all others.
void show_unseen(framework::App& app);

}  // namespace mac

}  // namespace selftest
