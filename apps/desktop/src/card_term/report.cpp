/*
 * Takes a snapshot of the card terminal as JSON. The slot's values are copied under CARD.mu, and
 * the pane is asked for its text after the lock is released. Widget geometry has to be read on the
 * main thread, so a job is queued there and its answer awaited through a promise; calling this on
 * the main thread would hold up the very loop it waits for.
 */
#include "card_term/report.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "cut/cut.h"
#include "framework/app.h"
#include "framework/native.h"
#include "card_term/run.h"
#include "card_term/slot.h"
#include "card_term/view.h"
#include "windows/main_window.h"

namespace card_term {

using nlohmann::json;

namespace {

// Both parts start as null, so whatever cannot be read is reported as null.
struct Native {
  json scale = nullptr;
  json view = nullptr;
};

// On the main thread: the view's frame relative to the main page (what the
// page's coordinates measure), scaled to physical pixels.
Native native_here(framework::App& handle) {
  Native out;
  auto* page = framework::native::webview(handle, windows::kMain);
  auto* card = framework::native::webview(handle, kView);
  // The scale comes from the card's view, or from the main page when there is no such view; with
  // neither, both parts stay null.
  GtkWidget* scaled = card ? GTK_WIDGET(card) : page ? GTK_WIDGET(page) : nullptr;
  if (!scaled) return out;
  const int scale = gtk_widget_get_scale_factor(scaled);
  out.scale = scale;
  if (!card) return out;
  GtkWidget* w = GTK_WIDGET(card);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  // The allocation's own position is the fallback: it stays when there is no main page or GTK
  // cannot translate between the two widgets.
  int x = a.x, y = a.y;
  if (page) gtk_widget_translate_coordinates(w, GTK_WIDGET(page), 0, 0, &x, &y);
  // At scale 2, a view at 10, 20 sized 300 by 200 is reported as position [20, 40] and size [600,
  // 400].
  out.view = json{{"hidden", !gtk_widget_get_visible(w)},
                  {"position", {x * scale, y * scale}},
                  {"size", {a.width * scale, a.height * scale}}};
  return out;
}

// Asked on the main thread and waited for at most 5 seconds; nulls when none came.
Native native(framework::App& handle) {
  // Shared with the job, which may still run after the wait below has given up and this function
  // has returned.
  auto answer = std::make_shared<std::promise<Native>>();
  auto future = answer->get_future();
  // Weak, so a job left in the queue does not keep the app alive.
  std::weak_ptr<framework::App> weak = handle.shared_from_this();
  handle.run_on_main([weak, answer] {
    auto h = weak.lock();
    answer->set_value(h ? native_here(*h) : Native{});
  });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
  try {
    return future.get();
  } catch (const std::future_error&) {  // the loop dropped the job: it has ended
    return {};
  }
}

}  // namespace

json report(const app::App& app) {
  json out = {{"attached", false}, {"card", nullptr},     {"cut", nullptr},
              {"mode", nullptr},   {"running", false},    {"scale", nullptr},
              {"screen", nullptr}, {"sent", SENT.load()}, {"view", nullptr}};
  PaneRef pane;
  {
    std::lock_guard lock(CARD.mu);
    const auto& slot = CARD.slot;
    if (slot.card) {
      out["card"] = slot.card->card;
      out["attached"] = slot.card->msgs.has_value();
      out["mode"] = mode_word(slot.stepped_in);
      pane = slot.card->pane;
    }
  }
  if (pane) {
    out["running"] = true;
    out["screen"] = pane->screen_text();
  }
  if (const auto& handle = app.handle()) {
    auto parts = native(*handle);
    out["scale"] = parts.scale;
    out["view"] = parts.view;
    // Asked just when a view was found; otherwise "cut" stays null.
    if (!parts.view.is_null()) out["cut"] = cut::report(*handle, kView);
  }
  return out;
}

}  // namespace card_term
