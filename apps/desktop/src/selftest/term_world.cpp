// The card-terminal step on the running app: the card view and the main
// page by their labels, the terminal and kept reports, and the probes.
#include <fmt/format.h>

#include "framework/app.h"
#include "kept/host.h"
#include "kept/report.h"
#include "selftest/answer.h"
#include "selftest/probes.h"
#include "selftest/term_scripts.h"
#include "selftest/term_step.h"
#include "card_term/report.h"
#include "card_term/view.h"
#include "windows/main_window.h"

namespace selftest {

namespace {

// Connects the card-terminal step to the running app. Each call of term_step builds an adapter on
// the stack and passes it to term_cycle together with the one static TERM, so the phase lasts from
// cycle to cycle while the adapter keeps no state of its own. The card view is looked up anew at
// each use, so a page change between two cycles shows at the next question.
class AppTermWorld final : public TermWorld {
 public:
  explicit AppTermWorld(const app::Shared& app) : app_(app) {}

  nlohmann::json term_report() override { return card_term::report(*app_); }
  nlohmann::json kept_report() override { return kept::report(*app_); }
  bool companion() override { return kept::velsar_program().has_value(); }
  bool card_view() override { return view().has_value(); }
  void card_eval(const std::string& script) override {
    if (auto v = view()) (void)v->eval(script);
  }
  nlohmann::json card_findings(const std::string& expression) override {
    return findings(ask_page(*app_, card_term::kView, expression, std::chrono::seconds(3)));
  }
  void send_card_probe() override {
    auto v = view();
    // Without a view nothing is logged either, so a log line means that a sending was tried.
    if (!v) return;
    auto sent = v->eval(term_scripts::kCardProbe);
    app_->log(
        fmt::format("self-test: term probe sent ({})", sent ? "ok" : "failed: " + sent.error()));
  }
  void main_eval(const std::string& script) override { selftest::main_eval(app_, script); }
  nlohmann::json page_says(const std::string& expression) override {
    return selftest::page_says(app_, expression);
  }
  std::optional<bool> term_shown() override { return selftest::term_shown(app_); }
  void term_visibility() override { selftest::term_visibility(app_); }
  void show_server(const std::string& path) override {
    auto origin = app_->origin();
    const auto& handle = app_->handle();
    if (!origin || !handle) return;
    // The closure owns copies of the app pointer, origin and path, because it may run after this
    // call has returned and the adapter is gone.
    handle->run_on_main(
        [app = app_, origin = *origin, path] { windows::show_at(app, origin, path); });
  }

 private:
  // Empty both without an app handle and without a view of that label; callers treat the two
  // alike.
  std::optional<framework::Webview> view() {
    const auto& handle = app_->handle();
    return handle ? handle->webview(card_term::kView) : std::nullopt;
  }
  // A reference, not a copy: the adapter must not outlive the pointer given to term_step.
  const app::Shared& app_;
};

TermRun TERM;

}  // namespace

void term_step(const app::Shared& app, std::uint64_t cycle, Entries& entries) {
  AppTermWorld world(app);
  term_cycle(world, TERM, cycle, entries);
}

}  // namespace selftest
