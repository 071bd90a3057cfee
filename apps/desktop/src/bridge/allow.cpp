/*
 * Claims an origin in the app's shared set, then builds its capability and hands it to `add`. The
 * claim comes first, so a second call for the same origin returns at once, even while the first is
 * still inside `add`; a failed `add` takes the claim back.
 */
#include "bridge/allow.h"

#include "app/app.h"
#include "applog/applog.h"
#include "framework/app.h"
#include "grants/grants.h"
#include "identity/homes.h"

namespace bridge {

void allow_server(app::App& app, std::string_view origin) {
  allow_server(app, origin, [&app](framework::acl::Capability capability) -> base::Status {
    if (!app.handle()) return base::fail("the app has no window framework");
    return app.handle()->add_capability(std::move(capability));
  });
}

void allow_server(app::App& app, std::string_view origin, const AddCapability& add) {
  const std::string text(origin);
  bool fresh = app.allowed.with([&](std::set<std::string>& granted) {
    return granted.insert(text).second;
  });
  if (!fresh) return;
  // `exchange` gives false to one caller only, so two origins arriving together cannot both take
  // the plain name.
  bool was_taken = app.server_page_taken.exchange(true);
  std::string identifier = was_taken ? "server-page-" + identity::slug(text) : "server-page";
  auto added = add(grants::server_page_capability(identifier, text));
  if (added) {
    app.log("bridge: allowed for " + applog::outside(text));
    return;
  }
  app.allowed.with([&](std::set<std::string>& granted) { granted.erase(text); });
  if (!was_taken) app.server_page_taken = false;
  app.log("bridge: could not allow " + applog::outside(text) + ": " +
          applog::outside(added.error()));
}

}  // namespace bridge
