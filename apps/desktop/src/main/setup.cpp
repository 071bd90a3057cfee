#include "main/setup.h"

#include <nlohmann/json.hpp>

#include "app/lookups.h"
#include "app/problems.h"
#include "app/restart.h"
#include "app_shell/begin.h"
#include "app_shell/install.h"
#include "app_shell/links.h"
#include "applog/applog.h"
#include "base/file.h"
#include "caffeine/caffeine.h"
#include "clip/clip.h"
#include "config/config.h"
#include "dictate/status.h"
#include "embedded/embedded.h"
#include "frame_page/frame_page.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "kept/neighbours.h"
#include "kept/watch.h"
#include "main/folders.h"
#include "main/invoke_handler.h"
#include "main/page_events.h"
#include "menu/menu.h"
#include "platform/appkit/application.h"
#include "selftest/run.h"
#include "stamp/stamp.h"
#include "card_term/program.h"
#include "card_term/slot.h"
#include "term_links/plain.h"
#include "term_settings/term_settings.h"
#include "tray/tray.h"
#include "update/install.h"
#include "vorl/trusted.h"
#include "watch/watch.h"

namespace desktop_main {

namespace {

constexpr std::uint8_t kAccessory = 1;  // the activation policy without a Dock icon

// The local page server for sealed frames, with the shells built into the
// program; it frames only under the servers the app knows at each request.
void start_page_server(const std::shared_ptr<app::App>& app) {
  const embedded::Table shells(embedded::sealed());
  auto body = [&](std::string_view path) { return shells.get(path).value_or(std::string()); };
  std::weak_ptr<app::App> weak = app;
  frame_page::start(frame_page::Setup{
      .log =
          [weak](std::string_view line) {
            if (auto a = weak.lock()) a->log(line);
          },
      .known_origins = [weak]() -> std::vector<std::string> {
        if (auto a = weak.lock()) return app::known(*a);
        return {};
      },
      .pin =
          [](std::string_view host, std::uint16_t port, std::string der) {
            vorl::trusted::trust_local_certificate(host, port, std::move(der));
          },
      .frame_page = body(frame_page::kFramePath),
      .board_page = body(frame_page::kBoardPath),
      .site_page = body(frame_page::kSitePath),
  });
}

}  // namespace

void setup(SetupBox box, const std::shared_ptr<framework::App>& handle, Managed& managed) {
  auto folders = choose_folders(FolderEnv::current(), config::record().identifier, box.home);
  // The folders the app keeps for the person are made theirs alone; ones an
  // earlier version left open to others are narrowed now.
  for (const auto& folder : {box.home, folders.data_dir, folders.log_file.parent_path()})
    base::narrow(folder);
  (void)framework::set_web_data_folder((folders.data_dir / "webkit").string());
  auto waiting = app::load_waiting(folders.log_file);
  const std::string version = handle->package_info().version;
  auto app = std::make_shared<app::App>(app::Facts{.handle = handle,
                                                   .home = box.home,
                                                   .data_dir = folders.data_dir,
                                                   .log_file = folders.log_file,
                                                   .version = version,
                                                   .build = stamp::app_build(version),
                                                   .hidden = box.hidden,
                                                   .self_test = box.self_test,
                                                   .tasks = box.tasks,
                                                   .restart_args = box.args},
                                        std::move(waiting));
  managed.manage(app);
  // First, before any window, thread or link can ask the shell for a move or
  // the helper.
  app_shell::install();

  app->log("Ombrel " + app->build() + " starting on " + box.home.string());

  handle->set_menu(menu::build(handle->default_menu()));
  std::weak_ptr<framework::App> weak_handle = handle;
  clip::install([weak_handle](std::function<base::Status()> write,
                              std::function<void(base::Status)> done) {
    auto h = weak_handle.lock();
    if (!h) return done(base::fail("The app is ending."));
    h->run_on_main([write = std::move(write), done = std::move(done)] { done(write()); });
  });
  // The self-test runs as an accessory (no Dock icon) without keep-awake,
  // tray, settings watcher, start at log-in, deep links or dictation.
  const bool self_test = box.self_test;
  if (self_test) appkit::Application::shared().set_activation_policy(kAccessory);
  if (!self_test) {
    // Keep-awake first, so the tray's first menu has its submenu.
    caffeine::install(app, [weak = std::weak_ptr<app::App>(app)] {
      if (auto a = weak.lock()) a->status_changed();
    });
    tray::install(app);
    term_settings::install(app);
  }
  // The kept terminals ask the card terminals which card shows, how they run
  // the helper and which app links a screen holds.
  kept::set_neighbours(kept::Neighbours{
      .shown_card = []() -> std::optional<kept::ShownCard> {
        auto shown = card_term::shown_card();
        if (!shown) return std::nullopt;
        return kept::ShownCard{shown->first, shown->second};
      },
      .helper_program = [](const app::App& app, const std::string& origin)
          -> base::Result<std::optional<kept::HelperCommand>> {
        auto program = card_term::helper_program(app, origin);
        if (program) return kept::HelperCommand{program->command, program->env};
        if (program.error() == card_term::kNotRunByApp) return std::nullopt;
        return std::unexpected(program.error());
      },
      .plain_app_link =
          [](const std::string& screen, std::uint16_t col, std::uint16_t row) {
            return term_links::plain_app_link(screen, row, col);
          },
      .settings = term_settings::settings,
  });
  // Dictation and the card terminal follow the windows' pages.
  windows::set_page_events(window_page_events());

  // Start at log-in is enabled once, on the first run that has not recorded
  // it; a person who turns it off later keeps it off. The record is made
  // first: while it cannot be saved, switching it on would do so again at
  // every start, over the person's choice.
  if (!self_test && !app->prefs().load().autostart_set) {
    app->prefs().edit([](prefs::Prefs& p) { p.autostart_set = true; });
    if (!app->prefs().all_saved()) {
      app->prefs().edit([](prefs::Prefs& p) { p.autostart_set = false; });
      app->log("start: start at log-in waits until the app's settings can be saved");
    } else if (auto* autostart = handle->plugin<framework::plugins::Autostart>()) {
      // Said once, so a person who finds the app starting at log-in can see why.
      if (autostart->enable())
        app->log(
            "start: start at log-in is on from this first start; the tray's \"Start at log-in\" "
            "turns it off");
    }
  }

  std::optional<std::string> launch_link;
  if (auto* links = self_test ? nullptr : handle->plugin<framework::plugins::DeepLink>()) {
    if (!links->current().empty()) launch_link = links->current().front();
    links->on_open_url([weak = std::weak_ptr<app::App>(app)](std::vector<std::string> urls) {
      auto app = weak.lock();
      // One link at a time: the first is opened, the rest are dropped.
      if (app && !urls.empty()) app_shell::open_link(app, urls.front());
    });
  }

  start_page_server(app);
  watch::start(app);
  if (!self_test) dictate::prepare_chosen(*app);
  app_shell::begin(app, launch_link);
  // An update counts as running only now: the log has its first line and
  // the main window is there. The process before waits for this word.
  if (handle->window("main")) app::tell_previous_it_runs();
  // What an update killed midway left beside the installation. After the
  // word: an app of an older build that started this one into an update
  // holds no lock, and once told it puts nothing back.
  for (const auto& left : update::sweep(update::install_folder()))
    app->log("update: removed " + applog::outside(left.string()) +
             ", left by an update that did not finish");
  kept::watch_folders(app);
  if (self_test) selftest::run(app);
}

}  // namespace desktop_main
