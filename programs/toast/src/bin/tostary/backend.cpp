#include "bin/tostary/backend.h"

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
