#include "windows/rules.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/lookups.h"
#include "app/moves.h"
#include "app/own_page.h"
#include "applog/applog.h"
#include "base/url.h"
#include "base/utf8.h"
#include "frame_page/frame_page.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "server/reach.h"
#include "windows/builder.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace windows {

namespace {

// The origin of the self-test's variable `name`, read anew at every check.
std::optional<std::string> self_test_origin(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  auto parsed = base::Url::parse(value);
  if (!parsed || parsed->origin() == "null") return std::nullopt;
  return parsed->origin();
}

bool known(const app::App& app, const base::Url& url) {
  for (const auto& origin : known_origins(app))
    if (server::same_origin(url, origin)) return true;
  return false;
}

// A page's address as the log holds it: its first 2000 bytes at most, as
// much as a page may write to the log in one line, control characters escaped.
std::string logged_address(std::string_view url) {
  constexpr std::size_t kMost = 2000;
  std::string out = applog::outside(base::utf8::cut(url, kMost));
  if (url.size() > kMost) out += "…";
  return out;
}

// The windows whose current page has had a navigation refused for want of
// a click logged already.
std::mutex& unclicked_mu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& unclicked() {
  static std::set<std::string> labels;
  return labels;
}

// The path of `url` with "?" and its query when it has one.
std::string path_and_query(const base::Url& url) {
  std::string out = url.pathname();
  if (url.query()) out += "?" + *url.query();
  return out;
}

}  // namespace

std::vector<std::string> known_origins(const app::App& app) {
  std::vector<std::string> out;
  auto chosen = app.origin();
  if (chosen) out.push_back(*chosen);
  for (const auto& other : app.prefs().load().others)
    if (!chosen || other.origin != *chosen) out.push_back(other.origin);
  return out;
}

bool may_navigate(const app::Shared& app, const std::string& url) {
  if (app::is_local(url)) return true;
  auto parsed = base::Url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme() == "about") return true;
  if (auto frames = frame_page::origin(); frames && server::same_origin(*parsed, *frames))
    return true;
  if (parsed->scheme() == "https" && !parsed->port() && parsed->hostname() == kChallengeHost)
    return true;
  if (app->self_test())
    for (const char* name : {"OMBREL_SELF_TEST_BAD", "OMBREL_SELF_TEST_AWAY"})
      if (auto origin = self_test_origin(name); origin && parsed->origin() == *origin) return true;
  if (known(*app, *parsed)) return true;
  // A server's page may go to its own database service, such as its sign-in.
  for (const auto& origin : app::api_origins(*app))
    if (server::same_origin(*parsed, origin)) return true;
  return false;
}

std::filesystem::path opener_program() {
  if (const char* set = std::getenv("OMBREL_OPENER"); set && *set == '/') return set;
  return "/usr/bin/xdg-open";
}

void open_outside(const app::Shared& app, const std::string& url) {
  auto parsed = base::Url::parse(url);
  const std::string scheme = parsed ? parsed->scheme() : "";
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    app->log(kRefusedToOpen + logged_address(url));
    return;
  }
  // One at a time: a click opens one address, and however many a page asks
  // for at once, the system runs no more than one opener for them.
  static std::atomic<bool> opening{false};
  if (opening.exchange(true)) {
    app->log(kBusyOpener + logged_address(url));
    return;
  }
  // The address goes alone, as one argument: xdg-open takes anything that
  // begins with "-" (even "--") for an option and refuses it, and these
  // schemes never begin so.
  if (!framework::plugins::Opener(opener_program()).open(url, [] { opening = false; }))
    opening = false;
}

void leave_for(const app::Shared& app, const std::string& label, const std::string& url,
               bool by_click) {
  if (by_click) return open_outside(app, url);
  std::lock_guard lock(unclicked_mu());
  if (!unclicked().insert(label).second) return;
  app->log(fmt::format("windows: {}: {}{} (its page's later ones are not logged)", label,
                       kNotClicked, logged_address(url)));
}

void page_began(const std::string& label) {
  std::lock_guard lock(unclicked_mu());
  unclicked().erase(label);
}

framework::Permission permission(const app::App& app, framework::MediaKind kind,
                                 const std::optional<std::string>& page_url) {
  if (kind != framework::MediaKind::Microphone) return framework::Permission::Ask;
  if (!page_url) return framework::Permission::Deny;
  auto parsed = base::Url::parse(*page_url);
  if (!parsed) return framework::Permission::Deny;
  return known(app, *parsed) ? framework::Permission::Grant : framework::Permission::Deny;
}

void new_window(const app::Shared& app, const std::string& label, const std::string& url,
                bool by_click) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return;
  const std::string path = path_and_query(*parsed);
  auto chosen = app->origin();
  if (chosen && server::same_origin(*parsed, *chosen)) {
    if (parsed->pathname() == "/meters")
      meters_window(app);
    else
      app::open_path(app, path);
    return;
  }
  for (const auto& origin : known_origins(*app)) {
    if (chosen && origin == *chosen) continue;
    if (server::same_origin(*parsed, origin)) {
      app::open_path_on(app, origin, path);
      return;
    }
  }
  leave_for(app, label, url, by_click);
}

bool send_to_page(const app::Shared& app, const std::string& label, const std::string& origin,
                  const std::string& event, const nlohmann::json& payload) {
  auto committed = app->committed.with([&](const auto& map) -> std::optional<std::string> {
    auto it = map.find(label);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!committed) return false;
  auto committed_url = base::Url::parse(*committed);
  if (!committed_url || !server::same_origin(*committed_url, origin)) return false;
  const auto& handle = app->handle();
  if (!handle) return false;
  auto view = handle->webview(label);
  if (!view) return false;
  // The page itself says whether it still shows the origin; only then, on
  // the loop's thread, do the listeners of that same document get the event
  // (the framework drops a document's listeners when the next one commits).
  // The origin enters the script as a JSON string, so it cannot add code.
  const std::string script =
      "(function(){return location.origin===" + nlohmann::json(origin).dump() + "})()";
  std::weak_ptr<framework::App> weak = handle;
  auto asked = view->eval(script, [weak, label, event, payload](std::string answer) {
    if (answer != "true") return;
    if (auto handle = weak.lock()) handle->emit_to(label, event, payload);
  });
  return static_cast<bool>(asked);
}

void emit_helper(const app::Shared& app, const std::string& origin,
                 const helper::HelperState& state) {
  const auto payload = helper::to_ordered_json(state);
  const auto chosen = app->origin();
  if (chosen == origin) app->emit_to("meters", "ombrel:helper", payload);
  if (auto shown = main_origin(app)) {
    if (*shown == origin) app->emit_to("main", "ombrel:helper", payload);
  } else if (chosen == origin) {
    app->emit_to("main", "ombrel:helper", payload);
  }
  if (!app->handle()) return;
  for (const auto& label : app->handle()->webview_labels()) {
    if (!is_extra_label(label)) continue;
    auto view = app->handle()->webview(label);
    if (!view) continue;
    auto url = view->url();
    if (!url) continue;
    if (auto parsed = base::Url::parse(*url); parsed && server::same_origin(*parsed, origin))
      app->emit_to(label, "ombrel:helper", payload);
  }
}

}  // namespace windows
