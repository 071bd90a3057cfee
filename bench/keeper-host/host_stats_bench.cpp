// The keeper host's own counters after 100 MB of `cat` through the real
// vsl-keeper-host (its "stats" request), next to the same counters of an
// in-process pane of each build on the same file: the keeper build (library
// engine) and the desktop build (grid engine). Every frame is acknowledged
// at once, as a page that keeps up would.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "keeper/client.h"
#include "term/pane.h"

namespace fs = std::filesystem;
using namespace vsl_term::pane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMegabytes = 100.0;

// 100 MB of printable lines, made once and removed at exit.
const fs::path& big_file() {
  static const struct File {
    fs::path path;
    File() : path(fs::temp_directory_path() / ("keeper-host-bench-" + std::to_string(::getpid()) + ".txt")) {
      std::ofstream out(path, std::ios::binary);
      std::string line;
      for (int i = 0; i < 100; ++i) line += static_cast<char>('!' + i % 90);
      line += '\n';
      for (std::size_t written = 0; written < 100'000'000; written += line.size()) out << line;
    }
    ~File() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } file;
  return file.path;
}

// The sequence number in a screen frame's header.
std::uint32_t frame_seq(std::string_view frame) {
  std::uint32_t seq = 0;
  if (frame.size() >= 28) std::memcpy(&seq, frame.data() + 24, 4);
  return seq;
}

struct Stats {
  std::uint64_t bytes_in = 0, feed_ns = 0, frames = 0, frame_bytes = 0, snapshot_ns = 0;
};

void report(benchmark::State& state, const Stats& s, double secs) {
  state.SetIterationTime(secs);
  state.counters["MB/s"] = kMegabytes / secs;
  state.counters["bytes_in"] = static_cast<double>(s.bytes_in);
  state.counters["feed_ns"] = static_cast<double>(s.feed_ns);
  state.counters["feed_MB/s"] = s.feed_ns ? static_cast<double>(s.bytes_in) * 1e3 / static_cast<double>(s.feed_ns) : 0;
  state.counters["frames"] = static_cast<double>(s.frames);
  state.counters["frame_bytes"] = static_cast<double>(s.frame_bytes);
  state.counters["snapshot_ns"] = static_cast<double>(s.snapshot_ns);
  state.counters["ns/frame"] = s.frames ? static_cast<double>(s.snapshot_ns) / static_cast<double>(s.frames) : 0;
}

// An in-process pane running `cat` on the file to its end. What the sink
// touches is held by the sink too, so no event can find it gone.
void pane_cat(benchmark::State& state, bool keeper) {
  const auto& file = big_file();
  for (auto _ : state) {
    struct Watch {
      std::mutex mu;
      std::condition_variable cv;
      bool exited = false;
      const Pane* live = nullptr;
    };
    auto watch = std::make_shared<Watch>();
    PaneConfig config;
    config.keeper = keeper;
    config.command = std::vector<std::string>{"cat", file.string()};
    auto start = Clock::now();
    auto pane = Pane::spawn(config, [watch](Out o) {
      std::lock_guard lock(watch->mu);
      if (auto* f = std::get_if<out::Frame>(&o); f && watch->live)
        watch->live->ack(
            frame_seq({reinterpret_cast<const char*>(f->bytes.data()), f->bytes.size()}));
      if (std::holds_alternative<out::Exit>(o)) watch->exited = true;
      watch->cv.notify_all();
    });
    if (!pane) {
      state.SkipWithError(pane.error().c_str());
      return;
    }
    std::unique_lock lock(watch->mu);
    watch->live = &*pane;
    watch->cv.wait(lock, [&] { return watch->exited; });
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    watch->live = nullptr;
    lock.unlock();
    const auto& c = pane->counters();
    report(state, {c.read_bytes, c.read_nanos, c.frames, c.frame_bytes, c.build_nanos}, secs);
  }
}

void BM_KeeperPaneCat100MB(benchmark::State& state) { pane_cat(state, true); }
void BM_DesktopPaneCat100MB(benchmark::State& state) { pane_cat(state, false); }

fs::path host_binary() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "vsl-keeper-host";
}

// Starts the host on `folder` with `config`; its pid, once it said ready.
pid_t start_host(const fs::path& folder, const std::string& config) {
  int in[2], out[2];
  if (::pipe(in) || ::pipe(out)) return -1;
  std::string bin = host_binary().string(), dir = folder.string(), id = "1";
  char* argv[] = {bin.data(), dir.data(), id.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  [[maybe_unused]] auto w = ::write(in[1], config.data(), config.size());
  ::close(in[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  return line.starts_with("ready ") ? pid : -1;
}

// The real host: one viewer acknowledges every frame; the shell waits for a
// go, cats the file and then sets a title, which marks the end of the output.
void BM_KeeperHostCat100MB(benchmark::State& state) {
  const auto& file = big_file();
  fs::path folder = fs::temp_directory_path() / ("keeper-host-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    std::string script = "read go; cat '" + file.string() + "'; printf '\\033]0;cat-done\\007'; read end";
    nlohmann::json config = {{"cols", 80}, {"rows", 24}, {"command", {"/bin/sh", "-c", script}}};
    pid_t pid = start_host(folder, config.dump());
    if (pid < 0) {
      state.SkipWithError("the host did not start");
      return;
    }
    // Shared with the connection's reader thread, which may outlive this scope.
    struct Watch {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::weak_ptr<vsl_keeper::client::Conn> conn;
    };
    auto watch = std::make_shared<Watch>();
    auto conn = vsl_keeper::client::Conn::connect(folder / "1.sock", "viewer", "bench", [watch](vsl_keeper::client::Event e) {
      if (auto* f = std::get_if<vsl_keeper::client::Frame>(&e)) {
        if (auto c = watch->conn.lock()) (void)c->send({{"t", "ack"}, {"seq", frame_seq(f->bytes)}});
      } else if (auto* j = std::get_if<vsl_keeper::client::Json>(&e)) {
        if (j->message.value("t", "") == "title" && j->message.value("title", "") == "cat-done") {
          std::lock_guard lock(watch->mu);
          watch->done = true;
          watch->cv.notify_all();
        }
      }
    });
    if (!conn) {
      state.SkipWithError(conn.error().text.c_str());
      return;
    }
    watch->conn = *conn;
    auto start = Clock::now();
    (void)(*conn)->input("go\r");
    {
      std::unique_lock lock(watch->mu);
      watch->cv.wait(lock, [&] { return watch->done; });
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    auto stats = (*conn)->call({{"t", "stats"}});
    (void)(*conn)->call({{"t", "close"}});
    (*conn)->detach();
    ::waitpid(pid, nullptr, 0);
    if (!stats) {
      state.SkipWithError("no stats");
      return;
    }
    auto n = [&](const char* key) { return (*stats).value(key, std::uint64_t{0}); };
    report(state, {n("bytes_in"), n("feed_ns"), n("frames"), n("frame_bytes"), n("snapshot_ns")}, secs);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

BENCHMARK(BM_KeeperHostCat100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeeperPaneCat100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopPaneCat100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
