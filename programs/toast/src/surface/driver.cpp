/*
 * Runs the engine from GLib's main loop: one timer ticks and syncs it, another drives its frames,
 * and wake lets other threads ask for a sync. Both timers can be switched on or off repeatedly,
 * and both stop with the driver.
 */
#include "surface/driver.h"

#include <glib.h>

namespace toast::surface {

std::atomic<bool> Driver::STARTED{false};

engine::Instant now() { return std::chrono::steady_clock::now(); }

Driver::~Driver() {
  timer(false);
  frames(false);
}

void Driver::timer(bool on) {
  if (!on) {
    if (ticker_) g_source_remove(ticker_), ticker_ = 0;
    return;
  }
  if (ticker_) return;
  ticker_ = g_timeout_add(
      30,
      [](gpointer self) -> gboolean {
        auto* d = static_cast<Driver*>(self);
        d->engine_.tick(now());
        d->sync();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void Driver::frames(bool on) {
  if (!on) {
    if (framer_) g_source_remove(framer_), framer_ = 0;
    return;
  }
  if (framer_) return;
  framer_ = g_timeout_add(
      16,
      [](gpointer self) -> gboolean {
        auto* d = static_cast<Driver*>(self);
        d->engine_.frame(d->surface_, now());
        return G_SOURCE_CONTINUE;
      },
      this);
}

void Driver::wake() {
  STARTED = true;
  if (queued_.exchange(true)) return;
  g_main_context_invoke(
      nullptr,
      [](gpointer self) -> gboolean {
        auto* d = static_cast<Driver*>(self);
        // Cleared before the sync, so a wake that arrives while it runs queues another one instead
        // of being lost.
        d->queued_ = false;
        d->sync();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Driver::sync() { engine_.sync(surface_, now()); }

}  // namespace toast::surface
