/*
 * Carries out what a server's page asks of the app's windows, on behalf of the origin
 * `page_origin` finds for the caller, never one the page names as an argument. Paths go on in the
 * form `inside_path` returns. Opening a new window waits for its outcome; the other commands hand
 * their work on and answer without reporting what came of it.
 */
#include "windows/page_windows.h"

#include <future>
#include <memory>

#include "app/app.h"
#include "app/moves.h"
#include "applog/applog.h"
#include "base/url.h"
#include "bridge/guards.h"
#include "bridge/inside_path.h"
#include "framework/app.h"
#include "watch/watch.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace windows {

base::Status open_in_main(const Caller& caller, app::App& app, const std::string& path) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  auto inside = bridge::inside_path(path);
  if (!inside) return base::fail("{}", kOnlyInside);
  // Success tells the page only that its origin and path were accepted, not that the main window
  // got there.
  app::open_path_on(app.shared_from_this(), *origin, *inside);
  return {};
}

base::Status open_new_window(const Caller& caller, app::App& app, const std::string& path) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  // Hidden sign-in windows open no windows.
  if (caller.window == "door") return base::fail("{}", bridge::kNotOurWindow);
  auto inside = bridge::inside_path(path);
  if (!inside) return base::fail("{}", kOnlyInside);
  // Windows are made on the event loop's thread, and this command runs on the
  // run-time's: it waits there for the answer. A loop that has ended drops the job.
  auto made = std::make_shared<std::promise<base::Status>>();
  auto answer = made->get_future();
  app.handle()->run_on_main([made, shared = app.shared_from_this(), window = caller.window,
                             origin = *origin, inside = *inside] {
    framework::Window opener(shared->handle(), window);
    made->set_value(windows::extra_window(shared, opener, origin, inside));
  });
  // The job must hold the last reference to the promise: if it is dropped unrun, the promise dies
  // with it and `get` throws. With this reference kept, `get` would wait for ever.
  made.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::fail("{}", windows::kQuitting);
  }
}

base::Status open_meters_window(const Caller& caller, app::App& app) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) {
    app.log("windows: meters: asked from " + applog::outside(caller.window) +
            " and refused: " + origin.error());
    return std::unexpected(origin.error());
  }
  // Windows are made on the event loop's thread, and this command runs on the run-time's.
  app.handle()->run_on_main([shared = app.shared_from_this()] { windows::meters_window(shared); });
  // Answered while the window may still be unmade, so a failure to make it does not reach the
  // page.
  return {};
}

base::Result<bool> meters_pin(const Caller& caller, app::App& app, bool pinned) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  windows::pin_meters(app.shared_from_this(), pinned);
  // This is the value asked for, not a state read back from the window.
  return pinned;
}

base::Status report_build(const Caller& caller, app::App& app, const std::string& build) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  auto url = base::Url::parse(caller.url);
  if (!url) return base::fail("{}", bridge::kUnreadable);
  // The watchdog gets the path without its query: "/files" for a page at "/files?sort=name".
  watch::report_build(app.shared_from_this(), caller.window, build, url->pathname());
  return {};
}

}  // namespace windows
