// A pane against tmux on the same machine: 100 MB of `cat` until the
// program's exit, and the time from a keystroke to the frame that shows its echo.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "frame_reader.h"
#include "term/pane.h"

namespace fs = std::filesystem;
using namespace vsl_term::pane;
using Clock = std::chrono::steady_clock;

namespace {

// 100 MB of printable lines, made once.
const fs::path& big_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("pane-bench-" + std::to_string(::getpid()) + ".txt");
    std::ofstream out(p, std::ios::binary);
    std::string line;
    for (int i = 0; i < 100; ++i) line += static_cast<char>('!' + i % 90);
    line += '\n';
    for (std::size_t written = 0; written < 100'000'000; written += line.size()) out << line;
    return p;
  }();
  return path;
}

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  std::uint64_t frames = 0;
  frame_reader::Canvas canvas;
  std::uint16_t cursor_row = 0;
  const Pane* pane = nullptr;
};

void BM_PaneCat100MB(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    Waiter w;
    PaneConfig config;
    config.command = std::vector<std::string>{"cat", file.string()};
    auto start = Clock::now();
    auto pane = Pane::spawn(config, [&](Out o) {
      std::lock_guard lock(w.mu);
      if (auto* f = std::get_if<out::Frame>(&o)) {
        ++w.frames;
        (void)f;
      }
      if (std::holds_alternative<out::Exit>(o)) w.exited = true;
      w.cv.notify_all();
    });
    if (!pane) {
      state.SkipWithError(pane.error().c_str());
      return;
    }
    std::unique_lock lock(w.mu);
    w.cv.wait(lock, [&] { return w.exited; });
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    state.counters["MB/s"] = 100.0 / secs;
    state.counters["frames/s"] = static_cast<double>(w.frames) / secs;
  }
}
BENCHMARK(BM_PaneCat100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same output drawn by a detached tmux server of our own.
void BM_TmuxCat100MB(benchmark::State& state) {
  if (std::system("command -v tmux >/dev/null") != 0) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  const auto& file = big_file();
  std::string sock = "pane-bench-" + std::to_string(::getpid());
  for (auto _ : state) {
    auto start = Clock::now();
    std::string cmd = "tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 'cat " + file.string() +
                      "; tmux -L " + sock + " wait-for -S done' && tmux -L " + sock + " wait-for done";
    int rc = std::system(cmd.c_str());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::system(("tmux -L " + sock + " kill-server 2>/dev/null").c_str());
    if (rc != 0) {
      state.SkipWithError("tmux failed");
      return;
    }
    state.SetIterationTime(secs);
    state.counters["MB/s"] = 100.0 / secs;
  }
}
BENCHMARK(BM_TmuxCat100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Keystroke to echo: `cat` in raw-echo mode on the terminal; each iteration
// types one character and waits for the frame that shows it.
void BM_PaneKeystrokeToEcho(benchmark::State& state) {
  Waiter w;
  PaneConfig config;
  config.command = std::vector<std::string>{"cat"};
  auto pane = Pane::spawn(config, [&](Out o) {
    std::lock_guard lock(w.mu);
    if (auto* f = std::get_if<out::Frame>(&o)) {
      ++w.frames;
      if (auto frame = frame_reader::read(f->bytes)) {
        w.canvas.apply(*frame);
        w.cursor_row = frame->cursor_row;
        if (w.pane) w.pane->ack(frame->seq);
      }
    }
    w.cv.notify_all();
  });
  if (!pane) {
    state.SkipWithError(pane.error().c_str());
    return;
  }
  w.pane = &*pane;
  std::vector<double> samples;
  char next = 'a';
  for (auto _ : state) {
    std::uint64_t before;
    {
      std::lock_guard lock(w.mu);
      before = w.frames;
    }
    auto start = Clock::now();
    pane->write(std::string(1, next));
    std::unique_lock lock(w.mu);
    std::string typed = std::string(1, next);
    if (!w.cv.wait_for(lock, std::chrono::seconds(5), [&] {
          return w.frames > before && w.canvas.row_text(w.cursor_row).ends_with(typed);
        })) {
      state.SkipWithError(("no echo of '" + typed + "' on: " + w.canvas.text()).c_str());
      break;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    samples.push_back(secs * 1e3);
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    if (next == 'a') {
      // Erase the typed letters (the line discipline rubs them out on screen)
      // and wait for the empty row, so each letter ends the cursor's row anew.
      pane->write(std::string(26, '\x7f'));
      w.cv.wait_for(lock, std::chrono::seconds(5), [&] { return w.canvas.row_text(w.cursor_row).empty(); });
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  pane->close();
}
BENCHMARK(BM_PaneKeystrokeToEcho)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
