#pragma once
// Runs the engine's repeating tick (30 ms) and frame clock (16 ms) on GLib's
// main context, and merges wake-ups into one pending sync.
#include <atomic>

#include "engine/engine.h"

namespace toast::surface {

class Driver {
 public:
  Driver(engine::Engine& engine, engine::Surface& surface) : engine_(engine), surface_(surface) {}
  ~Driver();
  void timer(bool on);
  void frames(bool on);
  // From any thread: one sync soon on the main context.
  void wake();
  // On the main thread: the engine's sync now.
  void sync();
  engine::Engine& engine() { return engine_; }
  // Set once the surface was woken or a pointer event changed the stack.
  static std::atomic<bool> STARTED;

 private:
  engine::Engine& engine_;
  engine::Surface& surface_;
  unsigned ticker_ = 0, framer_ = 0;
  std::atomic<bool> queued_{false};
};

engine::Instant now();

}  // namespace toast::surface
