/*
 * Joins the follow logic to the app through two adapters: one presents the chosen server's keeper,
 * the other gives a follow run its log, clock, stored server file and front door. The free
 * functions build these adapters per call and pass them on with the shared record `app.follow`.
 * Results travel back through the host, whose publish sends out a freshly made view.
 */
#include "app/follow_app.h"

#include "applog/applog.h"
#include "follow/ensure.h"
#include "follow/move.h"
#include "follow/pick.h"
#include "follow/run.h"
#include "follow/settings.h"
#include "helper/copies.h"

namespace app {
namespace {

constexpr std::chrono::seconds kRefreshTimeout{900};

follow::HelperReport report_of(const helper::HelperState& s) {
  // Filled by position: the order here must match what follow::HelperReport expects.
  return {s.state, s.build, s.older_than_server, s.newer_than_server, s.working, s.talk, s.detail};
}

// The chosen server's keeper, as moving the helper sees it.
class KeeperOfApp final : public follow::Keeper {
 public:
  explicit KeeperOfApp(helper::Keeper keeper) : keeper_(std::move(keeper)) {}
  follow::HelperReport state() const override { return report_of(keeper_.state()); }
  base::Result<nlohmann::json> request(const nlohmann::json& request,
                                       std::chrono::milliseconds timeout) override {
    return keeper_.request(request, timeout);
  }
  void restart() override { keeper_.restart(); }

 private:
  helper::Keeper keeper_;
};

// The app around a follow run.
class HostOfApp final : public follow::Host {
 public:
  explicit HostOfApp(Shared app) : app_(std::move(app)) {}
  bool front_door() const override { return app_->front.get().has_value(); }
  void refresh_front(const std::optional<std::string>& origin, bool wait) override {
    auto front = app_->front.get();
    // With no front door there is nothing to refresh, and the call ends quietly even when `wait`
    // is set.
    if (!front) return;
    nlohmann::json request = {{"cmd", "refresh"}, {"ombrel", app_->first_key()}};
    if (origin) request["web"] = *origin;
    // Holds its own copies of the front keeper and the request, since without `wait` it may run
    // after this call has returned. The answer is dropped, so a failed refresh is not reported to
    // the follow run.
    auto ask = [front = *front, request] { (void)front.request(request, kRefreshTimeout); };
    if (wait)
      ask();
    else
      app_->blocking(std::move(ask));
  }
  std::optional<std::string> origin() const override { return app_->origin(); }
  std::filesystem::path root() const override { return app_->home(); }
  void publish() override {
    app_->emit("ombrel:follow", app_->follow_view());
    app_->status_changed();
  }
  void move_if_safe() override {
    if (auto keeper = chosen_keeper(*app_)) follow::move_if_safe(app_->follow, *this, keeper);
  }
  // Follow lines carry the server's builds, addresses and errors; its own
  // words hold no control character or backslash, so the whole line is
  // escaped as outside text.
  void log(const std::string& line) override { app_->log(applog::outside(line)); }
  void store_file(const server::ServerFile& file) override { app_->server_file.set(file); }
  follow::View view() override { return follow_view(*app_); }
  void pause(std::chrono::milliseconds how_long) override { app_->clock().sleep_for(how_long); }

  // Null when no keeper is set. Otherwise the wrapper owns its own keeper object, so replacing
  // `app.keeper` later does not change which one a running step uses.
  static std::shared_ptr<follow::Keeper> chosen_keeper(const App& app) {
    auto keeper = app.keeper.get();
    if (!keeper) return nullptr;
    return std::make_shared<KeeperOfApp>(std::move(*keeper));
  }

 private:
  Shared app_;
};

}  // namespace

helper::Prepared prepare_followed(App& app, const std::filesystem::path& home,
                                  const helper::Shipped& shipped) {
  // The install step is handed over as a callback, so the shipped copy is made only if pick calls
  // for it.
  auto choice = follow::pick(app.follow, home, shipped.build,
                             [&] { return helper::install_copy(home, shipped); });
  if (auto* run = std::get_if<follow::Run>(&choice)) return helper::Ready{run->folder, run->note};
  if (auto* wait = std::get_if<follow::Wait>(&choice)) return helper::Pending{wait->words};
  // std::get throws on any other alternative, so a new kind of choice needs its own branch above
  // this line.
  return helper::Failed{std::get<follow::Fail>(choice).error};
}

void follow_shipped(App& app, const helper::Shipped& shipped) {
  follow::set_shipped(app.follow, shipped.build, shipped.toast);
  if (!app.origin()) follow::mark_read(app.follow);
}

void follow_nothing_to_read(App& app) {
  follow::mark_read(app.follow);
}

void follow_server(const Shared& app, const server::ServerFile& file) {
  // The host lives on this stack frame, so the run must be done with it when follow returns.
  HostOfApp host(app);
  follow::follow(app->follow, host, file, follow::settings::kUpdateKey,
                 follow::default_network());
}

void follow_helper_changed(const Shared& app, const helper::HelperState& state) {
  auto keeper = HostOfApp::chosen_keeper(*app);
  if (!keeper) return;
  HostOfApp host(app);
  // Passes on the state that came with the change instead of asking the keeper again, which could
  // already answer with a later one.
  follow::helper_changed(app->follow, host, keeper, report_of(state));
}

base::Status ensure_current_helper(const Shared& app) {
  HostOfApp host(app);
  // A missing keeper goes in as null here, unlike in follow_helper_changed, which stops early.
  return follow::ensure_current(app->follow, host, HostOfApp::chosen_keeper(*app),
                                follow::settings::kUpdateKey, follow::default_network());
}

base::Status move_helper_now(const Shared& app) {
  HostOfApp host(app);
  return follow::move_now(app->follow, host, HostOfApp::chosen_keeper(*app), follow_view(*app));
}

follow::View follow_view(const App& app) {
  // The record is copied before the helper state is read, so the view can pair it with a slightly
  // later state.
  const auto status = app.follow.copy();
  return follow::make_view(status, report_of(app.helper_state()), app.build(),
                           app.clock().monotonic());
}

}  // namespace app
