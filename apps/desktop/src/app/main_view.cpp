/*
 * Both functions also work without a framework handle: the address is then none, and a job runs at
 * once on the calling thread.
 */
#include "app/main_view.h"

#include "framework/app.h"

namespace app {

std::optional<std::string> main_address(const App& app) {
  if (!app.handle()) return std::nullopt;
  auto view = app.handle()->webview("main");
  if (!view) return std::nullopt;
  auto url = view->url();
  if (!url) return std::nullopt;
  return *url;
}

void on_main(const Shared& app, std::function<void()> job) {
  if (app->handle())
    app->handle()->run_on_main(std::move(job));
  else
    job();
}

}  // namespace app
