// Laying out and drawing a stack of cards, and the engine's periodic work.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "engine/engine.h"
#include "paint/paint.h"
#include "surface/image_surface.h"

namespace {

using namespace std::chrono_literals;
using toast::engine::Engine;
using toast::engine::Instant;

toast::note::Note card(int i) {
  toast::note::Note n;
  n.id = "card-" + std::to_string(i);
  n.title = "Build " + std::to_string(i) + " finished";
  n.body = "All tests passed; the artefacts are uploaded and the release notes are ready.";
  n.kind = static_cast<toast::note::Kind>(i % 4);
  if (i % 3 == 0) n.actions = {{"Open", nullptr}, {"Later", nullptr}};
  n.sticky = true;
  return n;
}

void fill(Engine& e, int count) {
  toast::config::Config c;
  c.motion.max_cards = 50;
  c.motion.shown = static_cast<std::uint64_t>(count);
  e.configure(c);
  for (int i = 0; i < count; ++i) e.post(card(i), Instant{} + 1h);
}

// Measuring, laying out and painting ten cards into one image.
void LayoutAndDraw10(benchmark::State& state) {
  for (auto _ : state) {
    Engine e;
    toast::surface::ImageSurface s({0, 0, 1920, 1080});
    s.reduce = true;  // jump to the targets: one sync shows everything
    fill(e, 10);
    e.sync(s, Instant{} + 1h);
    cairo_surface_t* img = s.render(10);
    benchmark::DoNotOptimize(img);
    cairo_surface_destroy(img);
  }
}
BENCHMARK(LayoutAndDraw10)->Unit(benchmark::kMillisecond);

// Painting one card.
void PaintOneCard(benchmark::State& state) {
  Engine e;
  toast::surface::ImageSurface s({0, 0, 1920, 1080});
  fill(e, 1);
  e.sync(s, Instant{} + 1h);
  toast::engine::Look look = e.with_ui([](toast::engine::Ui& u) { return toast::engine::look(u.windows.begin()->second); });
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 340, 120);
  cairo_t* cr = cairo_create(img);
  for (auto _ : state) toast::paint::card(cr, look);
  cairo_destroy(cr);
  cairo_surface_destroy(img);
}
BENCHMARK(PaintOneCard)->Unit(benchmark::kMicrosecond);

// The 30 ms tick over a full stack of 50 cards (nothing expires).
void TickFullStack(benchmark::State& state) {
  Engine e;
  fill(e, 50);
  Instant t = Instant{} + 1h;
  for (auto _ : state) e.tick(t += 30ms);
}
BENCHMARK(TickFullStack)->Unit(benchmark::kMicrosecond);

// The 16 ms frame over ten cards in motion.
void FrameTenMoving(benchmark::State& state) {
  Engine e;
  toast::surface::ImageSurface s({0, 0, 1920, 1080});
  fill(e, 10);
  Instant t = Instant{} + 1h;
  e.sync(s, t);
  for (auto _ : state) {
    e.frame(s, t + 100ms);  // half-way through the entrances
  }
}
BENCHMARK(FrameTenMoving)->Unit(benchmark::kMicrosecond);

}  // namespace
