// Throughput of the terminal core against libvterm and @xterm/headless on
// the same inputs, in one run: plain ASCII, SGR-heavy colour text, CJK and
// emoji, cursor-heavy redraws, and the output of `seq 1 1000000`. Each input
// is about 4 MB and is fed in 64 KiB reads, as a pane's reader would.
//
// All keep the same history: ours keeps 10,000 lines, libvterm, which hands
// each line scrolled off the screen to its host, gets a host that keeps the
// last 10,000 of them, as a terminal built on it does, and @xterm/headless
// keeps 10,000 lines of scrollback (run by node, timed inside it after a
// pass that warms its JIT). They run in turns (ours, libvterm, headless,
// ours, …) so a shared machine's load falls on all alike; the closing table
// holds ours to the faster peer of each input, by the median of the
// per-turn ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vt/terminal.h"

namespace {

constexpr int kCols = 120, kRows = 40;
constexpr size_t kTarget = 4 << 20;
constexpr size_t kRead = 64 << 10;
constexpr size_t kHistory = 10000;
constexpr int kTurns = 5;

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

// The row's words in the closing table.
std::string label(int which) {
  return std::string(kNames[which]) + ", all keeping 10,000 lines of history, in turns";
}

void run_ours(benchmark::State& state) {
  const std::string& in = input(int(state.range(0)));
  vt::Options o;
  o.columns = kCols;
  o.rows = kRows;
  o.history = kHistory;
  vt::Terminal t(o);
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); i += kRead)
      t.feed(std::string_view(in).substr(i, std::min(kRead, in.size() - i)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.SetLabel(label(int(state.range(0))));
}

// The history libvterm's host keeps: the last kHistory lines pushed off the
// screen, each a copy of its cells, in a ring as a terminal's scrollback.
struct History {
  std::vector<VTermScreenCell> cells = std::vector<VTermScreenCell>(kHistory * kCols);
  std::vector<int> widths = std::vector<int>(kHistory);
  size_t next = 0, size = 0;

  static int push(int cols, const VTermScreenCell* line, void* user) {
    auto* h = static_cast<History*>(user);
    const size_t n = static_cast<size_t>(std::min(cols, kCols));
    std::memcpy(&h->cells[h->next * kCols], line, n * sizeof *line);
    h->widths[h->next] = int(n);
    h->next = (h->next + 1) % kHistory;
    h->size = std::min(h->size + 1, kHistory);
    return 1;
  }
  static int pop(int cols, VTermScreenCell* line, void* user) {
    auto* h = static_cast<History*>(user);
    if (h->size == 0) return 0;
    h->next = (h->next + kHistory - 1) % kHistory;
    --h->size;
    const size_t n = static_cast<size_t>(std::min(cols, h->widths[h->next]));
    std::memcpy(line, &h->cells[h->next * kCols], n * sizeof *line);
    for (int i = int(n); i < cols; ++i) line[i] = VTermScreenCell{};
    return 1;
  }
};

void run_libvterm(benchmark::State& state) {
  const std::string& in = input(int(state.range(0)));
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  History history;
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.sb_pushline = History::push;
    c.sb_popline = History::pop;
    return c;
  }();
  vterm_screen_set_callbacks(screen, &callbacks, &history);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); i += kRead)
      vterm_input_write(vt, in.data() + i, std::min(kRead, in.size() - i));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.SetLabel(label(int(state.range(0))));
  vterm_free(vt);
}

// The input in a file for node, written once and removed at exit.
const std::string& input_file(int which) {
  static struct Files {
    std::string paths[std::size(kNames)];
    ~Files() {
      for (const auto& p : paths)
        if (!p.empty()) std::remove(p.c_str());
    }
  } files;
  auto& path = files.paths[which];
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() /
            ("vt-bench-" + std::to_string(::getpid()) + "-" + kNames[which] + ".txt"))
               .string();
    std::ofstream(path, std::ios::binary) << input(which);
  }
  return path;
}

void run_xterm_headless(benchmark::State& state) {
  const int which = int(state.range(0));
  const std::string cmd = "node " OMBREL_VT_BENCH_DIR "/xterm_headless.mjs " + input_file(which) + " " +
                          std::to_string(kCols) + " " + std::to_string(kRows) + " " +
                          std::to_string(kHistory) + " 3";
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    double ms = -1;
    if (p && std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    if (p) ::pclose(p);
    if (ms <= 0) return state.SkipWithError("node could not run @xterm/headless");
    state.SetIterationTime(ms / 1000);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input(which).size()));
  state.SetLabel(label(which));
}

// In turns: each turn runs every input through ours, libvterm and
// @xterm/headless, so no side gets the quiet minutes of a shared machine alone.
const bool registered = [] {
  for (int turn = 0; turn < kTurns; ++turn)
    for (int which = 0; which < int(std::size(kNames)); ++which) {
      benchmark::RegisterBenchmark("run_ours", run_ours)->Arg(which)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("run_libvterm", run_libvterm)
          ->Arg(which)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("run_xterm_headless", run_xterm_headless)
          ->Arg(which)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
