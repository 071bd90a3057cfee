/*
 * Wraps a dispatcher so that a call admitted by a remote grant is compared with that grant's
 * origin before it goes on. `sender_of` takes the origin from the call's entries, and `still_of`
 * holds it against the address in the call and the one the web view has now.
 */
#include "bridge/checked.h"

#include "base/url.h"
#include "bridge/guards.h"
#include "framework/app.h"
#include "server/reach.h"

namespace bridge {

namespace {

bool of_origin(const std::string& url, const std::string& origin) {
  auto parsed = base::Url::parse(url);
  return parsed && server::same_origin(*parsed, origin);
}

}  // namespace

std::optional<std::string> sender_of(const std::vector<framework::acl::Entry>* entries) {
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.context.local) continue;
    std::string pattern = entry.context.remote_url;
    while (pattern.ends_with('*')) pattern.pop_back();
    while (pattern.ends_with('/')) pattern.pop_back();
    return pattern;
  }
  return std::nullopt;
}

bool still_of(const std::string& sender, const std::string& page_url,
              const std::optional<std::string>& current_url) {
  return current_url && of_origin(*current_url, sender) && of_origin(page_url, sender);
}

framework::InvokeHandler checked(framework::InvokeHandler next) {
  return [next = std::move(next)](const framework::Invoke& call) {
    auto sender = sender_of(&call.entries);
    if (!sender) return next(call);
    // Stays empty when the app, the view or its address cannot be had; `still_of` then says no and
    // the call is refused.
    std::optional<std::string> current;
    if (auto app = call.app())
      if (auto view = app->webview(call.webview_label))
        if (auto url = view->url()) current = std::move(*url);
    if (still_of(*sender, call.url, current)) return next(call);
    call.reject(kLeaving);
    return true;
  };
}

}  // namespace bridge
