#include "windows/builder.h"

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "frame_page/frame_page.h"
#include "framework/app.h"
#include "watch/watch.h"
#include "windows/downloads.h"
#include "windows/events.h"
#include "windows/main_window.h"
#include "windows/page_script.h"
#include "windows/rules.h"

namespace windows {

namespace {

using Weak = std::weak_ptr<app::App>;

// A page load of window `label`: a finished one is a sign of life for the
// watchdog; a committed one records the origin the window now shows and is
// handed to the page events.
void on_page_load(const Weak& weak, const std::string& label, framework::PageLoad load,
                  const std::string& url) {
  auto app = weak.lock();
  if (!app) return;
  if (load == framework::PageLoad::Started) page_began(label);
  if (load == framework::PageLoad::Finished) {
    watch::page_loaded(app, label, url);
    return;
  }
  if (load != framework::PageLoad::Committed) return;
  auto parsed = base::Url::parse(url);
  std::string origin = parsed ? parsed->origin() : "null";
  bool moved = app->committed.with([&](auto& map) {
    auto [at, fresh] = map.try_emplace(label, origin);
    bool changed = fresh || at->second != origin;
    at->second = origin;
    return changed;
  });
  if (auto committed = page_events().committed) committed(app, label, moved);
}

}  // namespace

bool is_extra_label(const std::string& label) {
  constexpr std::string_view prefix = "page-";
  if (label.size() <= prefix.size() || !label.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < label.size(); ++i)
    if (label[i] < '0' || label[i] > '9') return false;
  return true;
}

std::string facts_json(const std::optional<std::string>& frame_origin) {
  nlohmann::ordered_json facts;
  facts["app"] = kTitle;
  // The window's buttons are the desktop's, at the right of its title bar:
  // where the window manager puts them, and in the header bar the window
  // draws itself where nothing decorates it.
  facts["bar"] = {{"buttons", "system-right"}, {"inset", static_cast<int>(kInset)}};
  facts["frame"] = frame_origin ? nlohmann::ordered_json(*frame_origin) : nullptr;
  facts["system"] = "linux";
  facts["waitMs"] = kWaitMs;
  return facts.dump();
}

std::string init_script(const std::string& facts) {
  return "if (window === window.top) {\n"
         "window.__OMBREL_APP__ = Object.freeze(" +
         facts + ");\n" + page_script() + "\n}\n";
}

Builder builder(const app::Shared& app, const std::string& label, const std::string& address) {
  Builder b;
  b.window.label = label;
  b.window.title = kTitle;
  b.window.visible = false;
  b.window.focused = false;
  // The window's buttons are in its title bar, wherever the desktop puts
  // it (the window manager's, GTK's own, or a header bar of the window's
  // where nothing decorates windows); the page's bar below it still marks
  // where it drags, and leaves no room for buttons.
  b.window.decorations = true;
  b.window.client_title_bar = true;

  b.view.label = label;
  b.view.url = address.find("://") == std::string::npos ? framework::App::page_url(address)
                                                          : address;
  b.view.focused = false;
  b.view.init_scripts = {init_script(facts_json(frame_page::origin()))};

  Weak weak = app;
  b.view.on_page_load = [weak, label](framework::PageLoad load, const std::string& url) {
    on_page_load(weak, label, load, url);
  };
  if (label == kMain)
    b.view.on_load_failed = [weak](const std::string& url) {
      auto app = weak.lock();
      return app && main_page_failed(app, url);
    };
  b.view.on_navigation = [weak, label](const std::string& url, bool by_click) {
    auto app = weak.lock();
    if (!app || may_navigate(app, url)) return true;
    leave_for(app, label, url, by_click);
    return false;
  };
  b.view.on_new_window = [weak, label](const std::string& url, bool by_click) {
    // Never a window of the engine's own; the app decides on a later turn,
    // outside the engine's callback.
    if (auto app = weak.lock())
      app->handle()->run_later([weak, label, url, by_click] {
        if (auto app = weak.lock()) new_window(app, label, url, by_click);
      });
    return false;
  };
  b.view.on_media_permission = [weak, label](framework::MediaKind kind) {
    auto app = weak.lock();
    if (!app) return framework::Permission::Deny;
    std::optional<std::string> url;
    if (auto view = app->handle()->webview(label))
      if (auto current = view->url()) url = *current;
    return permission(*app, kind, url);
  };
  b.view.on_download_started = [weak, label](const std::string& url, std::string& destination) {
    auto app = weak.lock();
    return app && download_requested(app, url, destination);
  };
  b.view.on_download_finished = [weak, label](const std::string& url,
                                              const std::optional<std::string>&, bool ok) {
    if (auto app = weak.lock()) (void)download_finished(app, label, url, ok);
  };
  return b;
}

base::Result<framework::Window> Builder::build(const app::Shared& app) const {
  const auto& handle = app->handle();
  if (auto made = handle->create_window(window, view); !made) return base::fail("{}", made.error());
  auto made = handle->window(window.label);
  if (!made) return base::fail("Window {} not found", window.label);
  return *made;
}

}  // namespace windows
