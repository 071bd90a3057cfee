// The desktop engine end to end: program output bytes per second through
// Grid next to the core alone, and the cost of a full frame and of a
// one-cell change at three sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "term/grid.h"

namespace {

using vsl_term::engine::EngineEvent;
using vsl_term::engine::Grid;

// The inputs of the core's own benchmark (bench/vt), made the same way, so
// the two runs compare: the core alone, and the core behind Grid with frames.
constexpr int kCols = 120, kRows = 40;
constexpr size_t kTarget = 4 << 20;
constexpr size_t kRead = 64 << 10;

std::string words(std::mt19937& rng) {
  static const char* w[] = {"the", "quick",    "brown",  "fox",       "jumps",      "over", "lazy",
                            "dog", "terminal", "output", "benchmark", "throughput", "x",    "grid"};
  return w[rng() % std::size(w)];
}

std::string plain_ascii() {
  std::mt19937 rng(1);
  std::string s, line;
  while (s.size() < kTarget) {
    line.clear();
    while (line.size() < 100) line += words(rng) + " ";
    s += line + "\r\n";
  }
  return s;
}

std::string sgr_heavy() {
  std::mt19937 rng(2);
  std::string s;
  int col = 0;
  while (s.size() < kTarget) {
    switch (rng() % 4) {
      case 0:
        s += "\x1b[" + std::to_string(31 + rng() % 7) + "m";
        break;
      case 1:
        s += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m";
        break;
      case 2:
        s += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
             std::to_string(rng() % 256) + "m";
        break;
      case 3:
        s += "\x1b[0m";
        break;
    }
    std::string w = words(rng) + " ";
    s += w;
    col += int(w.size());
    if (col > 100) {
      s += "\x1b[0m\r\n";
      col = 0;
    }
  }
  return s;
}

std::string cjk_emoji() {
  std::mt19937 rng(3);
  static const char* pieces[] = {"中文",     "日本語", "한국어", "漢字テスト", "😀", "🎉",
                                 "👍🏽", "é",      "naïve ", "ok ",        "🇩🇪"};
  std::string s;
  int n = 0;
  while (s.size() < kTarget) {
    s += pieces[rng() % std::size(pieces)];
    if (++n % 30 == 0) s += "\r\n";
  }
  return s;
}

std::string cursor_redraws() {
  std::mt19937 rng(4);
  std::string s;
  while (s.size() < kTarget) {
    s +=
        "\x1b[" + std::to_string(1 + rng() % kRows) + ";" + std::to_string(1 + rng() % kCols) + "H";
    switch (rng() % 5) {
      case 0:
        s += "\x1b[K";
        break;
      case 1:
        s += "\x1b[7m" + words(rng) + "\x1b[27m";
        break;
      case 2:
        s += "\x1b[2X";
        break;
      default:
        s += words(rng) + " " + words(rng);
        break;
    }
  }
  return s;
}

std::string seq_output() {
  std::string s;
  for (int i = 1; i <= 1000000; ++i) s += std::to_string(i) + "\r\n";
  return s;
}

const std::string& input(int which) {
  static const std::string inputs[] = {plain_ascii(), sgr_heavy(), cjk_emoji(), cursor_redraws(),
                                       seq_output()};
  return inputs[which];
}

const char* kNames[] = {"ascii", "sgr", "cjk_emoji", "cursor", "seq"};

// The core alone, as bench/vt runs it: one terminal whose history fills up
// in the first pass, then steady state.
void BM_Core(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  vt::Options options;
  options.columns = kCols;
  options.rows = kRows;
  options.history = 10000;
  vt::Terminal t(options);
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); i += kRead)
      t.feed(std::string_view(in).substr(i, std::min(kRead, in.size() - i)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// The same bytes through Grid, with a frame after every read as the frame
// thread of a busy pane takes them.
void BM_Grid(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes frame;
  Grid grid(kCols, kRows, 10000);
  std::uint32_t seq = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); i += kRead) {
      grid.feed(std::string_view(in).substr(i, std::min(kRead, in.size() - i)), events);
      grid.snapshot(frame, ++seq, false);
      events.clear();
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// Fills the screen with coloured text.
void fill(Grid& grid) {
  std::vector<EngineEvent> events;
  const std::string& text = input(1);
  auto size = grid.size();
  grid.feed(std::string_view(text).substr(0, static_cast<std::size_t>(size.cols) * size.rows * 4),
            events);
}

void BM_FullSnapshot(benchmark::State& state) {
  Grid grid(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)),
            1000);
  fill(grid);
  vsl_term::frame::Bytes frame;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    grid.snapshot(frame, ++seq, true);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

void BM_OneCellSnapshot(benchmark::State& state) {
  Grid grid(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)),
            1000);
  fill(grid);
  vsl_term::frame::Bytes frame;
  std::vector<EngineEvent> events;
  std::uint32_t seq = 0;
  grid.snapshot(frame, ++seq, true);
  // Feeding the change is timed too: pausing the timer would cost more than it.
  for (auto _ : state) {
    grid.feed(seq % 2 ? "\x1b[5;5Hx" : "\x1b[5;5Hy", events);
    grid.snapshot(frame, ++seq, false);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

BENCHMARK(BM_Core)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#define SIZES Args({80, 24})->Args({200, 50})->Args({500, 300})
BENCHMARK(BM_FullSnapshot)->SIZES;
BENCHMARK(BM_OneCellSnapshot)->SIZES;

}  // namespace
