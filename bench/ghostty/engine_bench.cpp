// The library engine next to the desktop engine on the same inputs: program
// output bytes per second with a frame after every read, the cost of a full
// frame, and of a one-cell change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "term/ghostty.h"
#include "term/grid.h"

namespace {

using vsl_term::engine::Engine;
using vsl_term::engine::EngineEvent;

// The throughput runs use this size, and synchronized_redraws draws its cursor positions from it,
// so changing it also changes that input.
constexpr int kCols = 120, kRows = 40;
// The generators test the length before appending, so an input ends slightly past 4 MiB.
constexpr std::size_t kTarget = 4 << 20;
constexpr std::size_t kRead = 64 << 10;

// The generator is taken by reference so that each draw advances it. The callers seed it with
// constants, which gives both engines the same text.
std::string word(std::mt19937& rng) {
  static const char* w[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                            "terminal", "output", "benchmark", "x"};
  return w[rng() % std::size(w)];
}

std::string plain_ascii() {
  std::mt19937 rng(1);
  std::string s, line;
  while (s.size() < kTarget) {
    // A line stops growing at 100 characters. The longest word with its space is 10, so a line is
    // at most 99 + 10 = 109 characters and fits in 120 columns.
    line.clear();
    while (line.size() < 100) line += word(rng) + " ";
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
      default:
        s += "\x1b[0m";
        break;
    }
    std::string w = word(rng) + " ";
    s += w;
    // Only printed characters count, not the escape sequences, so a line breaks after at most 110
    // columns.
    col += static_cast<int>(w.size());
    if (col > 100) {
      s += "\x1b[0m\r\n";
      col = 0;
    }
  }
  return s;
}

std::string cjk_emoji() {
  std::mt19937 rng(3);
  static const char* pieces[] = {"中文", "日本語", "한국어", "😀", "👍🏽", "👨‍👩‍👧", "é", "naïve ", "ok ", "🇩🇪"};
  std::string s;
  int n = 0;
  while (s.size() < kTarget) {
    s += pieces[rng() % std::size(pieces)];
    // Counted in pieces, not columns, so line widths vary.
    if (++n % 30 == 0) s += "\r\n";
  }
  return s;
}

// A full-screen program redrawing inside synchronized updates.
std::string synchronized_redraws() {
  std::mt19937 rng(4);
  std::string s;
  while (s.size() < kTarget) {
    s += "\x1b[?2026h";
    // Cursor positions are 1-based, hence the 1 + in both: rows 1 to 40, columns 1 to 120.
    for (int i = 0; i < 40; ++i)
      s += "\x1b[" + std::to_string(1 + rng() % kRows) + ";" + std::to_string(1 + rng() % kCols) +
           "H" + word(rng);
    s += "\x1b[?2026l";
  }
  return s;
}

const std::string& input(int which) {
  // All four inputs are built on the first call, which each benchmark makes before its timed loop.
  // Their order must match kNames.
  static const std::string inputs[] = {plain_ascii(), sgr_heavy(), cjk_emoji(),
                                       synchronized_redraws()};
  return inputs[which];
}
const char* kNames[] = {"ascii", "sgr", "cjk_emoji", "sync_redraws"};

template <class E>
std::unique_ptr<Engine> make(std::uint16_t cols, std::uint16_t rows) {
  return std::make_unique<E>(cols, rows, 10000);
}

template <class E>
void BM_Throughput(benchmark::State& state) {
  const std::string& in = input(static_cast<int>(state.range(0)));
  auto engine = make<E>(kCols, kRows);
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes frame;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    // Reads are cut at byte offsets, so an escape sequence or a UTF-8 character can be split
    // between two feeds, and the engine has to carry it over.
    for (std::size_t i = 0; i < in.size(); i += kRead) {
      engine->feed(std::string_view(in).substr(i, std::min(kRead, in.size() - i)), events);
      engine->snapshot(frame, ++seq, false);
      events.clear();
    }
    engine->stop_sync(events);
    benchmark::DoNotOptimize(frame.data());
  }
  // Uses the real input length, which differs a little from kTarget.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.SetLabel(kNames[state.range(0)]);
}

template <class E>
void BM_FullFrame(benchmark::State& state) {
  auto engine = make<E>(static_cast<std::uint16_t>(state.range(0)),
                        static_cast<std::uint16_t>(state.range(1)));
  std::vector<EngineEvent> events;
  const auto size = engine->size();
  // Four bytes per cell: 7680 for 80 x 24 and 48000 for 200 x 60, both far below the input's
  // length.
  engine->feed(std::string_view(input(1)).substr(0, std::size_t{size.cols} * size.rows * 4),
               events);
  vsl_term::frame::Bytes frame;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    engine->snapshot(frame, ++seq, true);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

template <class E>
void BM_OneCell(benchmark::State& state) {
  auto engine = make<E>(static_cast<std::uint16_t>(state.range(0)),
                        static_cast<std::uint16_t>(state.range(1)));
  std::vector<EngineEvent> events;
  const auto size = engine->size();
  engine->feed(std::string_view(input(1)).substr(0, std::size_t{size.cols} * size.rows * 4),
               events);
  vsl_term::frame::Bytes frame;
  std::uint32_t seq = 0;
  // Taken before timing so that the first timed snapshot does not have to cover the prefilled
  // screen.
  engine->snapshot(frame, ++seq, true);
  for (auto _ : state) {
    // seq is 1 here on the first pass, so x is written, then y at 2, and so on. Alternating makes
    // the cell at row 5, column 5 differ every time.
    engine->feed(seq % 2 ? "\x1b[5;5Hx" : "\x1b[5;5Hy", events);
    engine->snapshot(frame, ++seq, false);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

using vsl_term::engine::Grid;
using vsl_term::ghostty::Ghostty;

// The range includes both ends and indexes input() and kNames, so a new input needs a higher bound
// here and below.
BENCHMARK(BM_Throughput<Grid>)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput<Ghostty>)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Each pair is columns, then rows.
BENCHMARK(BM_FullFrame<Grid>)->Args({80, 24})->Args({200, 60});
BENCHMARK(BM_FullFrame<Ghostty>)->Args({80, 24})->Args({200, 60});
BENCHMARK(BM_OneCell<Grid>)->Args({80, 24})->Args({200, 60});
BENCHMARK(BM_OneCell<Ghostty>)->Args({80, 24})->Args({200, 60});

}  // namespace
