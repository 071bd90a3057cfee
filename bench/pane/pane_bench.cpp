// A pane against tmux on the same machine and against the limit of the
// machine, a plain reader of the same pseudo-terminal: 100 MB of `cat` until
// the program's exit, and the time from a keystroke to the frame that shows
// its echo. And 16 MB of one inline image next to 16 MB of plain text through a
// pane in the same run: the image is to take at most twice as long.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "frame_reader.h"
#include "pty_reader.h"
#include "term/pane.h"
#include "vt/base64.h"

namespace fs = std::filesystem;
using namespace vsl_term::pane;
using Clock = std::chrono::steady_clock;

namespace {

// A file of this process's, made once and removed at exit.
struct TempFile {
  fs::path path;
  TempFile(const std::string& name, const std::string& (*make)())
      : path(fs::temp_directory_path() /
             ("pane-bench-" + std::to_string(::getpid()) + "-" + name)) {
    std::ofstream(path, std::ios::binary) << make();
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// `bytes` of printable 100-character lines.
std::string lines(std::size_t bytes) {
  std::string line;
  for (int i = 0; i < 100; ++i) line += static_cast<char>('!' + i % 90);
  line += '\n';
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

const std::string& text_100mb() {
  static const std::string s = lines(100'000'000);
  return s;
}
const std::string& text_16mb() {
  static const std::string s = lines(16'000'000);
  return s;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One OSC 1337 inline file of 16 MB: a PNG that says 640 x 480 in its header
// and whose picture data is filler, 12 MB in all, in base64.
const std::string& image_16mb() {
  static const std::string s = [] {
    const std::string ihdr = "IHDR" + be32(640) + be32(480) + std::string("\x08\x06\0\0\0", 5);
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    std::string png = "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(static_cast<std::uint32_t>(crc));
    const std::size_t size = 12'000'000;
    png += be32(static_cast<std::uint32_t>(size - png.size() - 8)) + "IDAT";
    png.resize(size, '\x55');
    return "\x1b]1337;File=name=" + vt::base64_encode("big.png") + ";inline=1:" + vt::base64_encode(png) +
           "\x07";
  }();
  return s;
}

// The 100 MB runs go in rounds, each round a pane, the limit reader and tmux
// in turn (A B C A B C …): a shared machine's load comes and goes and falls
// on all three alike; the closing table judges the median of the per-round
// ratios.
constexpr int kRounds = 3;

const fs::path& file_of(const std::string& name, const std::string& (*make)()) {
  static std::map<std::string, std::unique_ptr<TempFile>> files;
  auto& f = files[name];
  if (!f) f = std::make_unique<TempFile>(name, make);
  return f->path;
}

// What the sink shares with the benchmark. Held by the sink too, so a late
// event never finds it gone.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  std::uint64_t frames = 0, images = 0;
  frame_reader::Canvas canvas;
  std::uint16_t cursor_row = 0;
  const Pane* pane = nullptr;
};

// Runs `cat file` in a pane to the program's exit; the seconds it took, or
// nothing after an error was reported.
std::optional<double> cat_through_pane(benchmark::State& state, const fs::path& file,
                                       std::shared_ptr<Waiter> w) {
  PaneConfig config;
  config.command = std::vector<std::string>{"cat", file.string()};
  auto start = Clock::now();
  auto pane = Pane::spawn(config, [w](Out o) {
    std::lock_guard lock(w->mu);
    if (std::holds_alternative<out::Frame>(o)) ++w->frames;
    if (std::holds_alternative<out::Image>(o)) ++w->images;
    if (std::holds_alternative<out::Exit>(o)) w->exited = true;
    w->cv.notify_all();
  });
  if (!pane) {
    state.SkipWithError(pane.error().c_str());
    return std::nullopt;
  }
  std::unique_lock lock(w->mu);
  w->cv.wait(lock, [&] { return w->exited; });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PaneCat100MB(benchmark::State& state) {
  const auto& file = file_of("100mb.txt", text_100mb);
  for (auto _ : state) {
    auto w = std::make_shared<Waiter>();
    auto secs = cat_through_pane(state, file, w);
    if (!secs) return;
    state.SetIterationTime(*secs);
    state.counters["MB/s"] = 100.0 / *secs;
    state.counters["frames/s"] = static_cast<double>(w->frames) / *secs;
  }
  state.SetLabel("with the C pty reader and tmux");
}

// The same file read off an 80 x 24 pseudo-terminal, as the pane's is, by the
// C limit reader and discarded.
void BM_PtyReaderCat100MB(benchmark::State& state) {
  const auto& file = file_of("100mb.txt", text_100mb);
  for (auto _ : state) {
    double secs = bench_pty_reader_cat(file.c_str(), 80, 24);
    if (secs < 0) return state.SkipWithError("no pseudo-terminal");
    state.SetIterationTime(secs);
    state.counters["MB/s"] = 100.0 / secs;
  }
}

// The same output drawn by a detached tmux server of our own.
void BM_TmuxCat100MB(benchmark::State& state) {
  if (std::system("command -v tmux >/dev/null") != 0) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  const auto& file = file_of("100mb.txt", text_100mb);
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

const bool rounds = [] {
  for (int round = 0; round < kRounds; ++round)
    for (auto [name, run] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"BM_PaneCat100MB", BM_PaneCat100MB},
          {"BM_PtyReaderCat100MB", BM_PtyReaderCat100MB},
          {"BM_TmuxCat100MB", BM_TmuxCat100MB}})
      benchmark::RegisterBenchmark(name, run)->UseManualTime()->Iterations(1)->Unit(
          benchmark::kMillisecond);
  return true;
}();

// A 16 MB sequence is held back and scanned as it arrives, read by read:
// that must cost about what the same bytes of plain text cost.
void BM_PaneInlineImage16MB(benchmark::State& state) {
  const auto& file = file_of("image.txt", image_16mb);
  for (auto _ : state) {
    auto w = std::make_shared<Waiter>();
    auto secs = cat_through_pane(state, file, w);
    if (!secs) return;
    if (w->images != 1) {
      state.SkipWithError("the image did not come through");
      return;
    }
    state.SetIterationTime(*secs);
  }
}
BENCHMARK(BM_PaneInlineImage16MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PanePlainText16MB(benchmark::State& state) {
  const auto& file = file_of("16mb.txt", text_16mb);
  for (auto _ : state) {
    auto w = std::make_shared<Waiter>();
    auto secs = cat_through_pane(state, file, w);
    if (!secs) return;
    state.SetIterationTime(*secs);
  }
}
BENCHMARK(BM_PanePlainText16MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Keystroke to echo: `cat` in raw-echo mode on the terminal; each iteration
// types one character and waits for the frame that shows it.
void BM_PaneKeystrokeToEcho(benchmark::State& state) {
  auto shared = std::make_shared<Waiter>();
  Waiter& w = *shared;
  PaneConfig config;
  config.command = std::vector<std::string>{"cat"};
  auto pane = Pane::spawn(config, [shared](Out o) {
    Waiter& w = *shared;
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
  {
    std::lock_guard lock(w.mu);
    w.pane = nullptr;
  }
  pane->close();
}
BENCHMARK(BM_PaneKeystrokeToEcho)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
