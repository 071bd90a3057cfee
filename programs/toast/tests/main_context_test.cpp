// Work handed to the main loop from another thread runs on the main thread,
// even before the loop runs: a card window is made there and nowhere else.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "bin/tostary/platform.h"
#include "engine/engine.h"
#include "recording_surface.h"
#include "surface/driver.h"

namespace toast::testing {
namespace {

// Notes on which thread each window was made.
class ThreadSurface : public RecordingSurface {
 public:
  std::vector<std::thread::id> made_on;
  bool create(std::uint64_t serial, const config::Config& c, std::int32_t w,
              std::int32_t h) override {
    made_on.push_back(std::this_thread::get_id());
    return RecordingSurface::create(serial, c, w, h);
  }
};

TEST(MainContext, AWakeFromAnotherThreadSyncsOnTheMainThread) {
  tostary::platform::own_main_context();
  engine::Engine engine;
  ThreadSurface surface;
  surface::Driver driver(engine, surface);
  note::Note n;
  n.title = "made on the main thread";
  n.sticky = true;
  ASSERT_TRUE(engine.post(std::move(n), surface::now()).posted);
  // The input thread wakes the surface before the main loop has ever run.
  std::thread([&] { driver.wake(); }).join();
  EXPECT_TRUE(surface.made_on.empty()) << "made on the waking thread";
  for (int i = 0; i < 100 && surface.made_on.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(surface.made_on.size(), 1u);
  EXPECT_EQ(surface.made_on[0], std::this_thread::get_id());
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace toast::testing
