// The desktop engine end to end: program output bytes per second through
// Grid (feeding, with a frame after every 64 KiB as the frame thread would
// take them), and the cost of a full frame and of a one-cell change.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "term/grid.h"

namespace {

using vsl_term::engine::EngineEvent;
using vsl_term::engine::Grid;

constexpr std::size_t kInputBytes = 8 << 20;

std::string ascii_text() {
  std::string out;
  std::mt19937 rng(1);
  while (out.size() < kInputBytes) {
    int len = 20 + static_cast<int>(rng() % 100);
    for (int i = 0; i < len; ++i) out += static_cast<char>(' ' + rng() % 95);
    out += "\r\n";
  }
  return out;
}

std::string sgr_text() {
  std::string out;
  std::mt19937 rng(2);
  while (out.size() < kInputBytes) {
    switch (rng() % 4) {
      case 0:
        out += "\x1b[" + std::to_string(30 + rng() % 8) + "m";
        break;
      case 1:
        out += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m";
        break;
      case 2:
        out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) +
               ";" + std::to_string(rng() % 256) + "m";
        break;
      default:
        out += "\x1b[0m";
        break;
    }
    for (int i = 0, n = 3 + static_cast<int>(rng() % 8); i < n; ++i)
      out += static_cast<char>('a' + rng() % 26);
    if (rng() % 12 == 0) out += "\r\n";
  }
  return out;
}

std::string cjk_emoji_text() {
  static const char* pieces[] = {
      "中", "文", "字", "漢", "かな", "한글", "😀", "👍🏽", "👨‍👩‍👧",
      "🇩🇪", "é",  " "};
  std::string out;
  std::mt19937 rng(3);
  int col = 0;
  while (out.size() < kInputBytes) {
    out += pieces[rng() % std::size(pieces)];
    if (++col % 60 == 0) out += "\r\n";
  }
  return out;
}

std::string cursor_redraws() {
  std::string out;
  std::mt19937 rng(4);
  while (out.size() < kInputBytes) {
    out += "\x1b[" + std::to_string(1 + rng() % 50) + ";" + std::to_string(1 + rng() % 180) + "H";
    out += rng() % 3 ? "\x1b[K" : "\x1b[7m";
    out += std::to_string(rng() % 100000) + " cpu%\x1b[0m";
  }
  return out;
}

std::string seq_lines() {
  std::string out;
  for (int i = 1; i <= 1000000; ++i) out += std::to_string(i) + "\r\n";
  return out;
}

void feed_input(benchmark::State& state, const std::string& input) {
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes frame;
  for (auto _ : state) {
    Grid grid(200, 50, 10000);
    std::uint32_t seq = 0;
    for (std::size_t at = 0; at < input.size(); at += 64 << 10) {
      grid.feed(std::string_view(input).substr(at, 64 << 10), events);
      grid.snapshot(frame, ++seq, false);
      events.clear();
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_FeedAscii(benchmark::State& s) {
  static const auto in = ascii_text();
  feed_input(s, in);
}
void BM_FeedSgr(benchmark::State& s) {
  static const auto in = sgr_text();
  feed_input(s, in);
}
void BM_FeedCjkEmoji(benchmark::State& s) {
  static const auto in = cjk_emoji_text();
  feed_input(s, in);
}
void BM_FeedCursor(benchmark::State& s) {
  static const auto in = cursor_redraws();
  feed_input(s, in);
}
void BM_FeedSeq(benchmark::State& s) {
  static const auto in = seq_lines();
  feed_input(s, in);
}

// Fills the screen with coloured text.
void fill(Grid& grid) {
  std::vector<EngineEvent> events;
  static const auto text = sgr_text();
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

BENCHMARK(BM_FeedAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedSgr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedCjkEmoji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedSeq)->Unit(benchmark::kMillisecond);
#define SIZES Args({80, 24})->Args({200, 50})->Args({500, 300})
BENCHMARK(BM_FullSnapshot)->SIZES;
BENCHMARK(BM_OneCellSnapshot)->SIZES;

}  // namespace
