#include "bin/tostary/backend.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "bin/tostary/engine_backend.h"
#include "bin/tostary/recording.h"
#include "surface/gtk_surface.h"
#include "surface/image_surface.h"

namespace tostary {
namespace {
toast::protocol::Backend* g_backend = nullptr;
}

void install_backend() {
  // Everything made here lives as long as the process: callback threads may outlive main.
  if (recording_wanted()) {
    g_backend = new Recording();
    return;
  }
  auto* engine = new toast::engine::Engine();
  if (gtk_init_check(nullptr, nullptr)) {
    auto* surface = new toast::surface::GtkSurface(*engine);
    g_backend = new EngineBackend(*engine, surface->driver());
    return;
  }
  std::fprintf(stderr, "tostary: no display: cards are kept off screen\n");
  auto* surface = new toast::surface::ImageSurface();
  auto* driver = new toast::surface::Driver(*engine, *surface);
  surface->set_driver(driver);
  g_backend = new EngineBackend(*engine, *driver);
}

toast::protocol::Backend& backend() { return *g_backend; }

}  // namespace tostary
