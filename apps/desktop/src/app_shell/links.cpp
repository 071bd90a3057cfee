/*
 * Turns a link of the app's scheme into a move of the main window. read_link reduces the text to
 * an optional origin and path, and open_link picks the route: a returning sign-in, the chosen
 * server, another one in use, or one not used yet. Only the last goes through ask_about, which
 * fetches the app file and then sets a screen to confirm the server or correct its address.
 */
#include "app_shell/links.h"
#include "app/main_view.h"

#include "account/hosted.h"
#include "app/lookups.h"
#include "app_shell/moves.h"
#include "base/url.h"
#include "bridge/inside_path.h"
#include "server/reach.h"
#include "server/server_file.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

std::optional<Link> read_link(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url || url->scheme() != kScheme) return std::nullopt;
  Link link;
  // A link without a query is still valid: both fields stay empty, and open_link then opens "/" on
  // the chosen server or shows the sign-in screen.
  if (!url->query()) return link;
  for (auto& [key, value] : base::form_decode(*url->query())) {
    // A refused value of the last pair clears what an earlier pair gave.
    if (key == "server") {
      auto origin = server::origin_of(value);
      link.origin = origin ? std::optional(*origin) : std::nullopt;
    } else if (key == "path") {
      link.path = bridge::inside_path(value);
    }
  }
  return link;
}

bool is_sign_in_callback(std::string_view path) {
  constexpr std::string_view callback = "/auth/callback";
  // Accepts "/auth/callback" and "/auth/callback?x=1" but not "/auth/callbacks"; the size test
  // comes first so that the index stays in range.
  return path == callback || (path.starts_with(callback) && path.size() > callback.size() &&
                              path[callback.size()] == '?');
}

namespace {

// A server the app does not use yet: its app file first, then the person
// confirms it or corrects the address.
void ask_about(const Shared& app, std::string origin, std::optional<std::string> path,
               bool adding) {
  app->log("links: a link names " + origin + ", not used here yet: asking it for its app file");
  app->blocking([app, origin = std::move(origin), path = std::move(path), adding] {
    auto file = server::fetch(origin);
    if (!file) {
      app->set_screen(screen::Where{origin, server::Reach::words(file.error(), origin), false,
                                    adding, adding && account::offer_hosted(*app)});
    } else {
      app->set_screen(screen::Confirm{origin, file->name, path, adding});
    }
    on_main(app, [app] { windows::show_main(app); });
  });
}

}  // namespace

void open_link(const Shared& app, std::string_view text) {
  auto link = read_link(text);
  if (!link) return;
  const auto chosen = app->origin();
  const auto& [origin, path] = *link;

  if (path && is_sign_in_callback(*path)) {
    auto target = origin ? origin : chosen;
    if (target) {
      const auto known = app::known(*app);
      // A sign-in for a server that is not known falls through to the ordinary routes below.
      if (std::find(known.begin(), known.end(), *target) != known.end()) {
        app->log("links: back from a sign-in in the browser, for " + *target);
        // move_to loads the page at the callback path, whereas open_path might only send an event
        // to a page already up.
        move_to(app, *target, path);
        on_main(app, [app] { windows::show_main(app); });
        return;
      }
    }
  }
  const std::string path_or_root = path.value_or("/");
  if (!origin) {
    if (!chosen)
      app->set_screen(screen::SignIn{});
    else
      open_path(app, path_or_root);
    return;
  }
  if (app::is_other(*app, *origin)) {
    open_path_on(app, *origin, path_or_root);
  } else if (chosen == origin) {
    open_path(app, path_or_root);
  } else {
    app->set_screen(screen::Loading{});
    on_main(app, [app] { windows::show_screens(app); });
    on_main(app, [app] { windows::show_main(app); });
    ask_about(app, *origin, path, chosen.has_value());
  }
}

}  // namespace app_shell
