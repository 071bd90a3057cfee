#include "bin/tostary/engine_backend.h"

#include "sound/sound.h"
#include "surface/player.h"

namespace tostary {

void EngineBackend::post(toast::note::Note note) {
  auto out = engine_.post(std::move(note), toast::surface::now());
  if (out.sound)
    if (auto bytes = toast::sound::sound_bytes(*out.sound, out.volume)) toast::surface::play(*bytes);
  driver_.wake();
}

void EngineBackend::close(const std::string& id) {
  if (engine_.close(id)) driver_.wake();
}

void EngineBackend::dismiss_all() {
  if (engine_.dismiss_own()) driver_.wake();
}

void EngineBackend::set_options(const toast::note::Options& options) {
  engine_.set_options(options);
  if (toast::surface::Driver::STARTED) driver_.wake();
}

void EngineBackend::configure(const toast::config::Config& config) {
  engine_.configure(config);
  if (toast::surface::Driver::STARTED) driver_.wake();
}

}  // namespace tostary
