// Frame encoding of a full screen and of a one-cell change, against the cost
// of copying the same bytes.
//
// The closing table holds a full 200×50 frame against copying its bytes
// (BM_FullFrameVsCopy's counter "x_copy" measures the two in the same
// iterations); a one-cell change is to cost under 1% of a full frame
// (BM_OneCellChange against BM_FullFrame).
#include <benchmark/benchmark.h>

#include <chrono>

#include "term/frame.h"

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

void BM_FullFrame(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  auto cells = screen(cols, rows);
  Bytes out;
  for (auto _ : state) {
    encode_full(out, cells, cols, rows);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["frame_bytes"] = static_cast<double>(out.size());
}

// Copying the bytes of the same full frame: the yardstick of the goal.
void BM_CopyFullFrameBytes(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  auto cells = screen(cols, rows);
  Bytes frame;
  encode_full(frame, cells, cols, rows);
  Bytes out;
  for (auto _ : state) {
    out.clear();
    out.insert(out.end(), frame.begin(), frame.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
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

// Encoding and copying measured side by side in the same iterations, so a
// busy machine slows both alike; "x_copy" is the goal's ratio.
void BM_FullFrameVsCopy(benchmark::State& state) {
  int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  auto cells = screen(cols, rows);
  Bytes out, copy;
  encode_full(out, cells, cols, rows);
  const Bytes frame = out;
  std::chrono::nanoseconds encoding{}, copying{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    encode_full(out, cells, cols, rows);
    benchmark::DoNotOptimize(out.data());
    auto t1 = std::chrono::steady_clock::now();
    copy.clear();
    copy.insert(copy.end(), frame.begin(), frame.end());
    benchmark::DoNotOptimize(copy.data());
    auto t2 = std::chrono::steady_clock::now();
    encoding += t1 - t0;
    copying += t2 - t1;
  }
  state.counters["x_copy"] = static_cast<double>(encoding.count()) / copying.count();
}

#define SIZES Args({80, 24})->Args({200, 50})->Args({500, 300})
// Repeated: a shared machine's load comes and goes, and the closing table
// takes each one's fastest repetition.
BENCHMARK(BM_FullFrame)->SIZES->Repetitions(5);
BENCHMARK(BM_CopyFullFrameBytes)->SIZES->Repetitions(5);
BENCHMARK(BM_OneCellChange)->SIZES;
BENCHMARK(BM_FullFrameVsCopy)->SIZES;

}  // namespace
