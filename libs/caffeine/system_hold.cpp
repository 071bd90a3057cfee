/*
 * Backs the controller's hold with the platform's screen saver inhibit.
 */
#include "caffeine/controller.h"
#include "platform/power/screensaver.h"

namespace vsl_caffeine {

SystemHold::SystemHold(std::string name)
    : hold_(std::make_unique<power::ScreenSaverHold>(std::move(name), "kept awake")) {}

// Defaulted here because deleting `hold_` needs the complete type, which the header only
// forward-declares.
SystemHold::~SystemHold() = default;

std::optional<std::string> SystemHold::acquire() {
  if (auto held = hold_->acquire(); !held) return held.error();
  return std::nullopt;
}

void SystemHold::release() { hold_->release(); }

}  // namespace vsl_caffeine
