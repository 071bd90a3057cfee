// The kept-session step on the running app: the drawer view and the main
// page by their labels, the app's kept report, and each session's host.
#include <thread>

#include "framework/app.h"
#include "kept/place.h"
#include "kept/report.h"
#include "selftest/answer.h"
#include "selftest/kept_screen.h"
#include "selftest/kept_scripts.h"
#include "selftest/kept_step.h"
#include "selftest/probes.h"

namespace selftest {

namespace {

// Adapts the running app to the step's interface. It holds only a reference, so the app must
// outlive it; kept_step builds a fresh one for each call.
class AppKeptWorld final : public KeptWorld {
 public:
  explicit AppKeptWorld(const app::Shared& app) : app_(app) {}

  bool drawer_view() override {
    const auto& handle = app_->handle();
    return handle && handle->webview(kept::kDrawerView).has_value();
  }
  void drawer_eval(const std::string& script) override {
    if (const auto& handle = app_->handle())
      if (auto view = handle->webview(kept::kDrawerView)) (void)view->eval(script);
  }
  void main_eval(const std::string& script) override { selftest::main_eval(app_, script); }
  nlohmann::json drawer_says() override {
    // Returns before asking when there is no drawer view, so a missing view gives noView instead
    // of using up the 3 s limit.
    if (!drawer_view()) return {{"noView", true}};
    return findings(
        ask_page(*app_, kept::kDrawerView, kept_scripts::kRead, std::chrono::seconds(3)));
  }
  nlohmann::json kept_report() override { return kept::report(*app_); }
  nlohmann::json screen(std::uint32_t id) override {
    auto text = kept_screen(*app_, id);
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  }
  // Blocks the calling thread, and with it the rest of the cycle.
  void pause(std::chrono::milliseconds wait) override { std::this_thread::sleep_for(wait); }

 private:
  const app::Shared& app_;
};

// Outlives the single calls: the base cycle and the count of done lines must last from one
// kept_step to the next, or the timeline would start over each time.
KeptRun KEPT;

}  // namespace

void kept_step(const app::Shared& app, const std::string& kept, std::uint64_t cycle,
               Entries& entries) {
  AppKeptWorld world(app);
  kept_cycle(world, KEPT, kept, cycle, entries);
}

}  // namespace selftest
