// Lines full of distinct hyperlinks, as a program that links every word
// prints them: the cost per link must stay the same however many links came
// before, well past the 65,535 the style table holds at once. Each size is
// fed into a fresh 80 × 24 terminal with the default history; the per-link
// time (items) of the sizes should match.
#include <benchmark/benchmark.h>

#include <string>

#include "vt/terminal.h"

namespace {

constexpr int kLinksPerLine = 79;

std::string linked_lines(int lines) {
  std::string s;
  for (int n = 0; n < lines; ++n) {
    for (int c = 0; c < kLinksPerLine; ++c)
      s += "\x1b]8;;https://example.org/" + std::to_string(n) + "/" + std::to_string(c) + "\x1b\\w";
    s += "\x1b]8;;\x1b\\\r\n";
  }
  return s;
}

void links(benchmark::State& state) {
  const std::string input = linked_lines(int(state.range(0)));
  for (auto _ : state) {
    vt::Options o;
    o.columns = 80;
    o.rows = 24;
    vt::Terminal t(o);
    for (size_t at = 0; at < input.size(); at += 64 << 10)
      t.feed(std::string_view(input).substr(at, 64 << 10));
    benchmark::DoNotOptimize(t.history_size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kLinksPerLine);
  state.SetBytesProcessed(state.iterations() * int64_t(input.size()));
}

}  // namespace

BENCHMARK(links)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
