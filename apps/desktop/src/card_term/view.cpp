/*
 * Keeps the terminal's web view in step with the card's place in the main window, and takes it
 * away again. A placement copies the geometry out of CARD under its lock, lets the lock go and
 * then posts the view work to the loop's thread. Closing empties the slot first, so a placement
 * that starts later returns early until another card is put there.
 */
#include "card_term/view.h"

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/url.h"
#include "cut/cut.h"
#include "framework/app.h"
#include "kept/drawer.h"
#include "kept/terms.h"
#include "card_term/run.h"
#include "card_term/slot.h"
#include "windows/main_window.h"

namespace card_term {

namespace {

framework::Rect bounds(const Rect& clip) {
  return {{clip.x, clip.y}, {clip.width, clip.height}};
}

// On the loop's thread: makes the view when missing; false when it could not be made.
bool make_view(const std::shared_ptr<app::App>& app, const Rect& clip) {
  const auto& handle = app->handle();
  if (handle->webview(kView)) return true;
  if (!handle->window(windows::kMain)) return false;
  // The page-load handler is stored with the view and can run long after this call, so it holds
  // the app weakly and does nothing once the app is gone.
  std::weak_ptr<app::App> weak = app;
  framework::WebviewOptions options{
      .label = kView,
      .url = framework::App::page_url("term.html"),
      .bounds = bounds(clip),
      .on_page_load =
          [weak](framework::PageLoad load, const std::string& url) {
            auto app = weak.lock();
            if (!app || load != framework::PageLoad::Finished) return;
            auto parsed = base::Url::parse(url);
            app->log(fmt::format("term: the terminal's page loaded ({})",
                                 applog::outside(parsed ? parsed->pathname() : "")));
          },
  };
  if (auto made = handle->add_webview(windows::kMain, options); !made) {
    app->log("term: the terminal's view could not be made: " + made.error());
    return false;
  }
  app->log("term: the terminal's view was laid over the card");
  return true;
}

}  // namespace

void place(const std::shared_ptr<app::App>& app) {
  Rect area, clip;
  std::vector<cut::Rect> holes;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(CARD.mu);
    if (!CARD.slot.card) return;
    area = CARD.slot.area;
    clip = CARD.slot.clip;
    // The generation is read under the same lock as the geometry, so the message sent later is
    // tagged with the card it was computed for.
    gen = CARD.slot.card->gen;
    for (const auto& h : holes_in(clip, CARD.slot.card->holes))
      holes.push_back({h.x, h.y, h.width, h.height});
  }
  const auto& handle = app->handle();
  // A clip scrolled almost out of sight, say 0 wide and 300 high, hides the view instead of
  // resizing it. The view stays alive for the next placement, and the page is sent nothing.
  if (clip.width < 1 || clip.height < 1) {
    if (handle)
      handle->run_on_main([handle] {
        if (auto view = handle->webview(kView)) (void)view->set_visible(false);
      });
    return;
  }
  nlohmann::json message = {{"t", "clip"}, {"area", rect_json(area)}, {"clip", rect_json(clip)}};
  if (!handle) return send_msg(gen, message);
  // The job may run after place() has returned, so it owns copies of everything it uses.
  handle->run_on_main([app, clip, holes = std::move(holes), gen, message] {
    if (!make_view(app, clip)) return;
    // Bounds and holes are set before the view is shown, so it does not appear with those of an
    // earlier placement.
    if (auto view = app->handle()->webview(kView)) {
      (void)view->set_bounds(bounds(clip));
      cut::apply(*app->handle(), kView, holes);
      (void)view->set_visible(true);
    }
    send_msg(gen, message);
  });
}

void close(const std::shared_ptr<app::App>& app, const std::string& why) {
  // A kept session shown in the view is let go first; its shell runs on.
  kept::detach_view(kView);
  std::optional<Card> card;
  {
    std::lock_guard lock(CARD.mu);
    // Taking the card out under the lock means that of two closes at once only one gets it, and
    // its pane is closed once, outside the lock.
    card = std::exchange(CARD.slot.card, std::nullopt);
  }
  if (card) {
    app->log(fmt::format("term: {}: closed ({})", card->card, why));
    if (card->pane) card->pane->close();
  }
  // Posted even when the slot held no card, because a view can be left without one;
  // main_page_loading() counts on this.
  if (const auto& handle = app->handle())
    handle->run_on_main([app] {
      auto view = app->handle()->webview(kView);
      if (!view) return;
      (void)view->set_visible(false);
      cut::apply(*app->handle(), kView, {});
      if (auto closed = app->handle()->close_webview(kView); !closed)
        app->log("term: the terminal's view could not be closed: " + closed.error());
    });
}

void main_page_loading(const std::shared_ptr<app::App>& app, const std::string& label) {
  if (label != windows::kMain) return;
  // Every kept view and the drawer go with the page; the shells run on.
  kept::let_go(*app, "the main page loaded another page");
  bool shown = shown_card().has_value();
  bool view = app->handle() && app->handle()->webview(kView).has_value();
  if (shown || view) close(app, "the main page loaded another page");
}

}  // namespace card_term
