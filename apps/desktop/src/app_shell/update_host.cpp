/*
 * Lets the update module work on the running app: AppHost turns the module's requests into calls
 * on the app record, its windows, its helper and the drawer, and the free functions at the end
 * carry the app's events the other way. Each call makes a new host that shares ownership of the
 * app, so lasting state lives in the app or in the update's own record. The exception is the
 * drawer's snapshot: let_kept_go and bring_kept_back must be called on the same host.
 */
#include "app_shell/update_host.h"

#include <thread>

#include "app/follow_app.h"
#include "app/main_view.h"
#include "app/restart.h"
#include "app_shell/chosen_helper.h"
#include "dictate/slot.h"
#include "follow/settings.h"
#include "framework/app.h"
#include "framework/tray.h"
#include "kept/drawer.h"
#include "kept/drawer_state.h"
#include "kept/place.h"
#include "kept/terms.h"
#include "ombrels/hold.h"
#include "card_term/view.h"
#include "update/check.h"
#include "update/decide.h"
#include "update/settings.h"
#include "update/window.h"
#include "windows/extra.h"
#include "windows/frames.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;
using update::HelperFacts;
using update::Host;
using update::HostPtr;
using update::Job;
using update::UpdateScreen;
namespace settings = update::settings;

namespace {

class AppHost final : public Host {
 public:
  explicit AppHost(app::Shared app) : app_(std::move(app)) {}

  void spawn(Job job) override { app_->blocking(std::move(job)); }
  // Nothing joins this thread, so the job must own or share whatever it uses.
  void thread(Job job) override { std::thread(std::move(job)).detach(); }
  // The periodic checks end with the app's quit.
  bool pause(std::chrono::seconds how_long) override {
    // False tells the caller to end its loop. The flag is read again after the sleep because a
    // quit may come during it; such a quit is noticed only once the sleep is over.
    if (app_->quitting) return false;
    app_->clock().sleep_for(how_long);
    return !app_->quitting;
  }
  const base::Clock& clock() const override { return app_->clock(); }

  std::string version() const override { return app_->version(); }
  std::string update_key() const override { return std::string(follow::settings::kUpdateKey); }
  std::optional<std::string> origin() const override { return app_->origin(); }
  server::FileOrReach fetch_file(const std::string& origin) override {
    return server::fetch(origin);
  }
  void store_file(const server::ServerFile& file) override { app_->server_file.set(file); }
  void follow(const server::ServerFile& file) override { app::follow_server(app_, file); }
  base::Result<framework::plugins::UpdateCheck> updater(
      const std::string& key, const std::string& address,
      framework::plugins::UpdateCheck::ReleaseTest test,
      std::chrono::milliseconds timeout) override {
    const auto& handle = app_->handle();
    // Without a framework handle there is no plug-in to ask, so both cases end in the same error.
    auto* plugin = handle ? handle->plugin<framework::plugins::Updater>() : nullptr;
    if (!plugin) return base::fail("the updater plug-in is not registered");
    return plugin->build(key, {address}, std::move(test), timeout);
  }
  std::optional<std::string> later_version() const override {
    return app_->prefs().load().later_version;
  }
  // Through the store's edit, so a change made meanwhile is not undone.
  void clear_later_version() override {
    app_->prefs().edit([](prefs::Prefs& p) { p.later_version.reset(); });
  }
  HelperFacts helper() const override {
    auto s = app_->helper_state();
    return {s.state, s.working, s.older_than_server};
  }
  std::optional<follow::View> follow_view() const override { return app::follow_view(*app_); }

  void log(const std::string& line) override { app_->log(line); }
  void problem(const std::string& what, const std::string& where,
               const std::string& detail) override {
    app_->problem(what, where, detail);
  }
  void emit(const nlohmann::ordered_json& view) override { app_->emit("ombrel:update", view); }
  void refresh_tray() override { app_->status_changed(); }

  std::optional<UpdateScreen> update_screen() const override {
    // The screen is copied into a local first, because `u` points into it.
    auto shown = app_->screen();
    auto* u = std::get_if<app::screen::Update>(&shown);
    if (!u) return std::nullopt;
    return UpdateScreen{u->version, u->current, u->reason, u->failed, u->restarting};
  }
  bool server_page_shown() const override {
    const auto& handle = app_->handle();
    // The app's screen may be the server's page while no main window exists, so both are asked.
    return std::holds_alternative<app::screen::Server>(app_->screen()) && handle &&
           handle->window("main").has_value();
  }
  void set_update_screen(const UpdateScreen& s) override {
    app_->set_screen(app::screen::Update{s.version, s.current, s.reason, s.failed, s.restarting});
  }
  void show_screens() override {
    // The closure takes its own share of the app and not `this`, because the host may be gone when
    // the main thread runs it.
    auto app = app_;
    app::on_main(app, [app] { windows::show_screens(app); });
  }
  void open_window() override {
    auto app = app_;
    // Without a handle no window can open, so the close is reported at once; otherwise the update
    // would go on believing its window was open.
    if (!app->handle()) return closed(update_host_of(app));
    app::on_main(app, [app] {
      // The window's close callback holds the app weakly, so an open window does not keep the app
      // alive.
      windows::update_window(app, [weak = std::weak_ptr<app::App>(app)] {
        auto app = weak.lock();
        if (!app) return;
        // Drops what was recorded for this window's label, so a later update window does not start
        // with the old entry.
        app->committed.with([](auto& by_label) { by_label.erase(windows::kUpdate); });
        closed(update_host_of(app));
      });
    });
  }

  void close_terminals(const std::string& why) override { card_term::close(app_, why); }
  // What the drawer was, for `bring_kept_back`: its place, the remote
  // terminals the server's page gave it, and whether it had the keys.
  void let_kept_go(const std::string& why) override {
    const auto& handle = app_->handle();
    auto view = handle ? handle->webview(kept::kDrawerView) : std::nullopt;
    // Taken before let_go, after which the drawer could no longer be asked. With no handle, no
    // view or no answer, the keys count as not held.
    drawer_ = Drawer{kept::area(), kept::remote(), view && view->keys_in_shell().value_or(false)};
    kept::let_go(*app_, why);
  }
  void bring_kept_back() override {
    // No area means that nothing was saved on this host, or that the drawer had no place to return
    // to.
    if (!drawer_.area) return;
    if (drawer_.remote) kept::set_remote(*drawer_.remote);
    kept::set_area(*drawer_.area);
    // The remote terminals, the area and this flag are all set before kept::place, which works
    // from them.
    kept::FOCUS_ON_SHOW = drawer_.keys;
    kept::place(*app_);
    app_->log("kept: the drawer is back, as it was before the install");
  }
  void save_frames() override {
    if (app_->handle()) windows::save_frames(app_);
  }
  void stop_helper() override { app_shell::stop_keeper(app_); }
  void start_helper() override { app_shell::start_keeper(app_); }
  // At quit: the other servers' helpers, and the front door with the
  // helpers it keeps.
  void stop_others() override {
    ombrels::stop_others(*app_);
    if (auto front = app_->front.get()) front->stop();
  }
  void shutdown_dictation() override { dictate::shutdown(*app_); }
  bool quitting() const override { return app_->quitting.load(); }
  // While the new program settles this app is out of sight: its windows
  // and tray icon go, and those that were shown come back if it fails.
  std::expected<void, update::NotStarted> restart(
      const std::string& version, const std::function<void()>& before_end) override {
    // Shared by the two closures below: step_aside fills the list and come_back reads it. With
    // "main" visible and "update" hidden, it holds only "main", and only that window is shown
    // again.
    auto shown = std::make_shared<std::vector<std::string>>();
    auto app = app_;
    app::Trial trial{
        .start = settings::kStartBound,
        .settle = settings::kSettle,
        .step_aside =
            [app, shown] {
              const auto& handle = app->handle();
              if (!handle) return;
              for (const auto& label : handle->window_labels())
                if (auto w = handle->window(label); w && w->is_visible().value_or(false)) {
                  shown->push_back(label);
                  (void)w->hide();
                }
              if (auto icon = framework::tray::Icon::find("main")) icon->set_visible(false);
            },
        .come_back =
            [app, shown] {
              const auto& handle = app->handle();
              if (!handle) return;
              if (auto icon = framework::tray::Icon::find("main")) icon->set_visible(true);
              for (const auto& label : *shown)
                if (auto w = handle->window(label)) {
                  (void)w->show();
                  // Only the main window asks for the focus, so the others coming back do not
                  // compete for it.
                  if (label == windows::kMain) (void)w->set_focus();
                }
            },
    };
    auto up = app::restart(app_, before_end, trial, version);
    if (up) return {};
    // The app's error is turned into the update's own type, with both of its texts moved across.
    return std::unexpected(
        update::NotStarted{std::move(up.error().why), std::move(up.error().says)});
  }

 private:
  struct Drawer {
    std::optional<kept::Area> area;
    std::optional<nlohmann::json> remote;
    bool keys = false;
  };
  app::Shared app_;
  Drawer drawer_;
};

}  // namespace

HostPtr update_host_of(const app::Shared& app) {
  return std::make_shared<AppHost>(app);
}

void update_check_soon(const app::Shared& app) {
  update::check_soon(update_host_of(app));
}

// Uses the state that came with the event and does not ask the app again, so each event is judged
// by its own facts.
void update_helper_changed(const app::Shared& app, const helper::HelperState& state) {
  update::helper_changed(update_host_of(app),
                         HelperFacts{state.state, state.working, state.older_than_server});
}

void install_at_quit(const app::Shared& app) {
  update::install_at_quit(update_host_of(app));
}

void stop_helpers(const app::Shared& app) {
  update::stop_helpers(update_host_of(app));
}

void stop_everything(const app::Shared& app) {
  update::stop_everything(update_host_of(app));
}

void update_pressed(const app::Shared& app) {
  update::pressed(update_host_of(app));
}

void update_menu_pressed(const app::Shared& app) {
  update::menu_pressed(update_host_of(app));
}

}  // namespace app_shell
