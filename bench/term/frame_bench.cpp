// A full screen's frame as the host makes it, from the terminal's grid to the
// encoded bytes (BM_FullFrame: Grid::snapshot of a full frame), and the
// encoding alone of cells already painted (BM_EncodeFrame), each held to a
// copy of the cells it reads (cols × rows cells of 16 bytes, the size of the
// core's cells and of the frame's): each iteration makes the frame and then
// copies the cells, so a busy machine slows both alike, and "peer_ratio" is
// the one's time over the other's in the same iterations. BM_CopyCells shows
// the copy alone. A one-cell change is to cost under 1% of a full frame
// (BM_OneCellChange against BM_EncodeFrame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "term/frame.h"
#include "term/grid.h"

namespace {

using vsl_term::frame::Bytes;
using vsl_term::frame::Cell;

// A screen like a coloured directory listing: words in a few colours, a
// bold stretch, and the rest of each row blank.
std::vector<Cell> screen(int cols, int rows) {
  static const std::uint32_t colours[] = {0xe8e6e3, 0x7090b8, 0x70a078, 0xc0a860};
  std::vector<Cell> cells(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      Cell& cell = cells[r * cols + c];
      if (c < cols * 3 / 4) {
        int word = c / 9;
        cell.code = c % 9 == 8 ? ' ' : 'a' + (c + r) % 26;
        cell.fg = colours[(word + r) % 4];
        cell.flags = word % 5 == 0 ? vsl_term::frame::cell::kBold : 0;
      }
    }
  return cells;
}

void encode_full(Bytes& out, const std::vector<Cell>& cells, int cols, int rows) {
  out.clear();
  vsl_term::frame::encode_header(out, {.full = true,
                                       .cols = static_cast<std::uint16_t>(cols),
                                       .rows = static_cast<std::uint16_t>(rows),
                                       .row_count = static_cast<std::uint16_t>(rows)});
  std::span<const Cell> all(cells);
  for (int r = 0; r < rows; ++r)
    vsl_term::frame::encode_row(out, static_cast<std::uint16_t>(r), 0,
                                all.subspan(static_cast<std::size_t>(r) * cols, cols));
}

// The same screen as program output: each word in its colour, set with a
// 24-bit SGR, bold where the cells are bold, every row placed by CUP.
std::string screen_output(int cols, int rows) {
  const auto cells = screen(cols, rows);
  std::string out = "\x1b[H\x1b[2J";
  std::uint32_t fg = 0;
  std::uint16_t flags = 0xffff;
  for (int r = 0; r < rows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < cols * 3 / 4; ++c) {
      const Cell& cell = cells[r * cols + c];
      if (cell.fg != fg || cell.flags != flags) {
        fg = cell.fg;
        flags = cell.flags;
        out +=
            std::string(flags & vsl_term::frame::cell::kBold ? "\x1b[0;1;38;2;" : "\x1b[0;38;2;") +
            std::to_string(fg >> 16) + ";" + std::to_string((fg >> 8) & 0xff) + ";" +
            std::to_string(fg & 0xff) + "m";
      }
      out += static_cast<char>(cell.code);
    }
    out += "\x1b[0m";
    fg = 0;
    flags = 0xffff;
  }
  return out;
}

// A grid showing that screen, with the history a pane keeps.
struct Shown {
  vsl_term::engine::Grid grid;
  Shown(int cols, int rows)
      : grid(static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows), 10000) {
    std::vector<vsl_term::engine::EngineEvent> events;
    grid.feed(screen_output(cols, rows), events);
  }
};

// Makes the frame with `make`, then copies `cells` into `copy`, each
// iteration; the frame's time is the iteration's, the copy's goes into the
// ratio.
template <class Make>
void against_copy(benchmark::State& state, const std::vector<Cell>& cells, Make make) {
  std::vector<Cell> copy(cells.size());
  std::chrono::nanoseconds made{}, copied{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    make();
    auto t1 = std::chrono::steady_clock::now();
    std::copy(cells.begin(), cells.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    made += t1 - t0;
    copied += t2 - t1;
  }
  state.counters["peer_ratio"] = static_cast<double>(made.count()) / static_cast<double>(copied.count());
  state.counters["copy_ns"] = static_cast<double>(copied.count()) / static_cast<double>(state.iterations());
}

// What the host does for each full frame: the grid's cells painted and encoded.
void BM_FullFrame(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  Shown shown(cols, rows);
  Bytes out;
  std::uint32_t seq = 0;
  against_copy(state, screen(cols, rows), [&] {
    shown.grid.snapshot(out, ++seq, true);
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["frame_bytes"] = static_cast<double>(out.size());
  state.SetLabel("grid to encoded bytes, as the host makes each frame");
}

// The encoding alone, of cells already painted.
void BM_EncodeFrame(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  auto cells = screen(cols, rows);
  Bytes out;
  against_copy(state, cells, [&] {
    encode_full(out, cells, cols, rows);
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["frame_bytes"] = static_cast<double>(out.size());
  state.SetLabel("encoding alone, of cells already painted");
}

// Copying the cells a full frame reads: the yardstick of both goals.
void BM_CopyCells(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto cells = screen(cols, rows);
  std::vector<Cell> copy(cells.size());
  for (auto _ : state) {
    std::copy(cells.begin(), cells.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cells.size() * sizeof(Cell)));
}

// One changed cell: the header and one row record over the widened span of
// four cells.
void BM_OneCellChange(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  auto cells = screen(cols, rows);
  std::span<const Cell> span = std::span<const Cell>(cells).subspan(
      static_cast<std::size_t>(rows / 2) * cols + cols / 2 - 1, 4);
  Bytes out;
  for (auto _ : state) {
    out.clear();
    vsl_term::frame::encode_header(out, {.cols = static_cast<std::uint16_t>(cols),
                                         .rows = static_cast<std::uint16_t>(rows),
                                         .row_count = 1});
    vsl_term::frame::encode_row(out, static_cast<std::uint16_t>(rows / 2),
                                static_cast<std::uint16_t>(cols / 2 - 1), span);
    benchmark::DoNotOptimize(out.data());
  }
}

#define SIZES Args({80, 24})->Args({200, 50})->Args({500, 300})
BENCHMARK(BM_FullFrame)->SIZES->UseManualTime();
BENCHMARK(BM_EncodeFrame)->SIZES->UseManualTime();
BENCHMARK(BM_CopyCells)->SIZES;
BENCHMARK(BM_OneCellChange)->SIZES;

}  // namespace
