#include "bin/tostary/backend.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include "bin/tostary/engine_backend.h"
#include "surface/gtk_surface.h"

namespace tostary {
namespace {

toast::protocol::Backend* g_backend = nullptr;

// Without a display no card can be shown: every post is refused as not shown.
class NoDisplay final : public toast::protocol::Backend {
 public:
  void post(toast::note::Note) override {}
  void close(const std::string&) override {}
  void dismiss_all() override {}
  void set_options(const toast::note::Options& options) override {
    options_ = options.normalized();
  }
  toast::note::Options options() override { return options_; }
  void configure(const toast::config::Config&) override {}
  std::optional<std::string> why_not_shown() override {
    return "not shown: there is no display to show cards on";
  }

 private:
  toast::note::Options options_;
};

}  // namespace

void install_backend() {
  // Everything made here lives as long as the process: callback threads may outlive main.
  if (!gtk_init_check(nullptr, nullptr)) {
    g_backend = new NoDisplay();
    return;
  }
  // Cards sit in a screen corner: a Wayland compositor without the layer
  // shell gives an app no say where its windows go, so they go through
  // XWayland where there is one.
  GdkDisplay* shown = gdk_display_get_default();
  if (GDK_IS_WAYLAND_DISPLAY(shown) && !gtk_layer_is_supported()) {
    gdk_set_allowed_backends("x11");
    if (GdkDisplay* x = gdk_display_open(nullptr)) {
      gdk_display_manager_set_default_display(gdk_display_manager_get(), x);
      gdk_display_close(shown);
    }
  }
  auto* engine = new toast::engine::Engine();
  auto* surface = new toast::surface::GtkSurface(*engine);
  g_backend = new EngineBackend(*engine, surface->driver());
}

void use_backend(toast::protocol::Backend* backend) {
  g_backend = backend;
}

toast::protocol::Backend& backend() {
  return *g_backend;
}

}  // namespace tostary
