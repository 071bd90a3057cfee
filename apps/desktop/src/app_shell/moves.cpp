/*
 * Moves the main window between servers and delivers paths to it. move_to numbers each move and
 * leaves the fetch to finish_move, and the two counters tell which move may still act. open_path
 * and open_path_on bring the window up, then send an event when the right page is ready and
 * otherwise have a page loaded.
 */
#include "app_shell/moves.h"

#include <thread>

#include "app/main_view.h"
#include "app/own_page.h"
#include "app/unreachable.h"
#include "app_shell/reach.h"
#include "server/reach.h"
#include "server/server_file.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

std::atomic<std::uint64_t>& moves_begun() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::atomic<std::uint64_t>& moves_answered() {
  static std::atomic<std::uint64_t> highest{0};
  return highest;
}

namespace {

bool shows_server(const App& app) {
  return std::holds_alternative<screen::Server>(app.screen());
}

bool main_bar_ready(const App& app) {
  return app.bars_ready.with([](const std::set<std::string>& s) { return s.contains("main"); });
}

void send_open(const App& app, const std::string& path) {
  app.emit_to("main", "ombrel:open", nlohmann::json{{"path", path}});
}

// Raises the highest answered number to n and never lowers it. A failed exchange refreshes seen,
// so when move 5 has already stored 5, a late move 4 leaves the loop without writing.
void answered(std::uint64_t n) {
  auto& highest = moves_answered();
  auto seen = highest.load();
  while (seen < n && !highest.compare_exchange_weak(seen, n)) {
  }
}

void finish_move(const Shared& app, const std::string& origin,
                 const std::optional<std::string>& path, std::uint64_t n) {
  auto outcome = server::fetch(origin);
  // Counted before the outcome is looked at, so a failed fetch also keeps this move's loading
  // timer from covering the screen that follows.
  answered(n);
  if (moves_begun().load() != n) {
    app->log("ombrels: " + origin + " answered after the window was sent elsewhere: nothing done");
    return;
  }
  if (!outcome && outcome.error().is_nothing()) {
    app->log("ombrels: nothing answers at " + origin + ": " + outcome.error().debug() +
             ": showing Can't reach");
    const auto since = app::down_since(origin);
    app->set_screen(screen::Unreachable{origin, app::cannot_reach_words(origin), since});
    on_main(app, [app] { windows::show_screens(app); });
    return;
  }
  // Something answered, even when it is not this product's app file: its page is shown.
  app::back_up(origin);
  // The chosen server or another one: either way its page at the path.
  on_main(app, [app, o = origin, path] { windows::show_at(app, o, path); });
}

}  // namespace

void move_to(const Shared& app, const std::string& origin, const std::optional<std::string>& path) {
  // fetch_add returns the old value, so the first move is number 1 and 0 answered means none has
  // ended.
  const std::uint64_t n = moves_begun().fetch_add(1) + 1;
  opening(app);
  if (auto address = main_address(*app); address && !app::is_local(*address)) {
    auto url = base::Url::parse(*address);
    if (url && !server::same_origin(*url, origin)) {
      std::thread([app, n] {
        app->clock().sleep_for(kLoadingDelay);
        // If move 2 began within the delay, move 1's timer does nothing; if move 1 is the latest
        // but has been answered, its result stands.
        if (moves_begun().load() == n && moves_answered().load() < n) {
          app->set_screen(screen::Loading{});
          on_main(app, [app] { windows::show_screens(app); });
        }
      }).detach();
    }
  }
  app->blocking([app, origin, path, n] { finish_move(app, origin, path, n); });
}

void open_path(const Shared& app, const std::string& path) {
  on_main(app, [app] { windows::show_main(app); });
  const auto shown = windows::main_origin(app);
  const auto chosen = app->origin();
  // The page on show belongs to another server, so an event would hand it a path meant for the
  // chosen one.
  if (shown && chosen && shown != chosen && shows_server(*app)) {
    move_to(app, *chosen, path);
    return;
  }
  if (shows_server(*app) && main_bar_ready(*app)) {
    send_open(*app, path);
    return;
  }
  if (!chosen) return;
  // Stored before either load below is asked for, so the path is already there when the page comes
  // up.
  app->open_later.set(path);
  if (shows_server(*app))
    on_main(app, [app, o = *chosen, path] { windows::show_at(app, o, path); });
  else
    reach(app, *chosen, path);
}

void open_path_on(const Shared& app, const std::string& origin, const std::string& path) {
  // With no server chosen this comparison is false, and the path goes on to move_to.
  if (app->origin() == origin) {
    open_path(app, path);
    return;
  }
  on_main(app, [app] { windows::show_main(app); });
  if (shows_server(*app) && windows::main_origin(app) == origin && main_bar_ready(*app)) {
    send_open(*app, path);
    return;
  }
  move_to(app, origin, path);
}

}  // namespace app_shell
