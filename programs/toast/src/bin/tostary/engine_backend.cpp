/*
 * Forwards card commands to the share, which gets two callbacks: one wakes the surface driver, the
 * other plays a sound.
 */
#include "bin/tostary/engine_backend.h"

#include "surface/player.h"

namespace tostary {

EngineBackend::EngineBackend(toast::engine::Engine& engine, toast::surface::Driver& driver)
    : engine_(engine),
      driver_(driver),
      share_(engine, [&driver] { driver.wake(); }, [](toast::sound::Bytes b) { toast::surface::play(std::move(b)); }) {}

void EngineBackend::post(toast::note::Note note) { share_.post(std::move(note)); }

void EngineBackend::close(const std::string& id) { share_.close(id); }

void EngineBackend::dismiss_all() { share_.dismiss_all(); }

void EngineBackend::set_options(const toast::note::Options& options) {
  // The share is updated first, whatever STARTED says; the driver is woken only when that call
  // returns true and STARTED holds.
  if (share_.set_options(options) && toast::surface::Driver::STARTED) driver_.wake();
}

void EngineBackend::configure(const toast::config::Config& config) {
  if (share_.configure(config) && toast::surface::Driver::STARTED) driver_.wake();
}

}  // namespace tostary
