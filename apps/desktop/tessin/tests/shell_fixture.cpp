/*
 * Runs the shared event loop and records what it delivers. The handler shows each event to the
 * test's hook first, then stores window events in one list and a text form of every event in
 * another. The lists, the hook and the loop are function-local statics shared by all suites of the
 * process, so SetUp has to reset them between tests.
 */
#include "shell_fixture.h"

#include "platform/appkit/application.h"

namespace tessin_test {

std::vector<Recorded>& Shell::events() {
  static std::vector<Recorded> list;
  return list;
}

std::vector<std::string>& Shell::all() {
  static std::vector<std::string> list;
  return list;
}

std::function<void(ev::Event<int>&, tessin::event_loop::ControlFlow&)>& Shell::on_event() {
  static std::function<void(ev::Event<int>&, tessin::event_loop::ControlFlow&)> hook;
  return hook;
}

tessin::event_loop::EventLoop<int>& Shell::loop() {
  // Never deleted, so no destructor runs for the loop at process exit.
  static auto* l = new tessin::event_loop::EventLoop<int>();
  return *l;
}

void Shell::SetUpTestSuite() {
  // googletest calls this once per derived suite, but the loop may be installed only once per
  // process.
  static bool done = false;
  if (done) return;
  done = true;
  loop().install_for_tests([](ev::Event<int> e, auto&, tessin::event_loop::ControlFlow& cf) {
    // Set before the hook runs, so a hook can still choose another control flow.
    cf = tessin::event_loop::ControlFlow::poll();
    if (on_event()) on_event()(e, cf);
    if (auto* w = std::get_if<ev::WindowEvent>(&e)) events().push_back({w->window_id, w->event});
    if (auto* r = std::get_if<ev::RedrawRequested>(&e))
      all().push_back("RedrawRequested(" + std::to_string(r->window_id) + ")");
    else if (auto* u = std::get_if<ev::UserEvent<int>>(&e))
      all().push_back("UserEvent(" + std::to_string(u->value) + ")");
    else if (!std::holds_alternative<ev::UserEvent<int>>(e))
      all().push_back(std::visit(
          [](auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // std::visit compiles the lambda for every alternative, so UserEvent needs a branch
            // although the checks above keep it out at run time.
            if constexpr (std::is_same_v<V, ev::UserEvent<int>>)
              return "";
            else
              return ev::debug(ev::NativeEvent(v));
          },
          e));
  });
  appkit::Application::shared().delegate()->did_finish_launching();
}

Shell::Made Shell::make(tessin::window::WindowAttributes a, tessin::window::MacWindowAttributes m) {
  auto [w, d] = UnownedWindow::create(std::move(a), std::move(m));
  return {w, std::move(d)};
}

bool Shell::pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The condition is tested before the clock, so one that already holds returns true without a
  // turn.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    appkit::run_once(false);
    // Sends buffered requests to the X server; the condition may be waiting for its answer.
    gdk_display_flush(gdk_display_get_default());
  }
  return true;
}

void Shell::pump_a_little() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) appkit::run_once(false);
}

std::vector<std::string> Shell::names(ev::WindowId id) {
  std::vector<std::string> out;
  for (auto& r : events())
    if (r.window == id) out.push_back(ev::debug(r.event));
  return out;
}

}  // namespace tessin_test
