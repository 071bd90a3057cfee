// `cat` of a large file (KEPT_BENCH_MB, default 100) in a kept session that
// a page of the real app shows: the screen frames that reach the page's
// frames channel, in bytes and frames per second, beside the same session
// read in the same run by a plain wire client of the keeper host, and the
// limit: the same file read off a 120 x 40 pseudo-terminal by the C limit
// reader and discarded. The session's `cat` and the limit reader's run in
// turns, three rounds of each (A B A B A B): a shared machine's load comes
// and goes and falls on both alike, and the page is judged on the median of
// its per-round ratios to the other two (each row shows each side's median
// round). The sessions' bash reads start-up files of the benchmark's own.
//
// Then eight kept sessions, each running `yes`, stream to the same page at
// full speed, every frame acknowledged at once, while the page notes the
// gaps between its animation frames for KEPT_BENCH_GAP_SECONDS (default 5):
// their median, 99th percentile and longest, the longest as the measure.
//
// The sessions are started as the app starts one: the fake helper's
// `term start` runs the real vsl-keeper-host; the page attaches through the
// framework under the app's own grants.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "framework/app.h"
#include "grants/grants.h"
#include "keeper/client.h"
#include "kept/folder.h"
#include "kept/neighbours.h"
#include "main/bodies.h"
#include "main/invoke_handler.h"
#include "platform/appkit/run_loop.h"
#include "pty_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The end of the output, as the frames' cells carry it (u32 per cell).
std::string cells(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0', '\0', '\0'};
  return out;
}
// The end mark of round n is "END-OF-CAT-n": a mark of an earlier round may
// still be on screen.
std::string end_mark(int round) {
  return "END-OF-CAT-" + std::to_string(round);
}
constexpr int kRounds = 3;

class PageFiles : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/term.html")
      return R"(<!doctype html><html><head><script src="./term.js"></script></head></html>)";
    if (key == "/term.js") return kScript;
    return std::nullopt;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  // Counts what arrives and notes the moment the end mark is on screen.
  static constexpr const char* kScript = R"JS(
const fw = window.__FRAMEWORK__;
window.stat = {frames: 0, bytes: 0, first: 0, end: 0, id: 0, error: null};
let mark = null;
const has = (b) => {
  const n = b.length - mark.length;
  outer: for (let i = 0; i <= n; i++) {
    for (let j = 0; j < mark.length; j++) if (b[i + j] !== mark[j]) continue outer;
    return true;
  }
  return false;
};
window.start = async () => {
  try {
    const id = await fw.invoke('kept_open', {cols: 120, rows: 40});
    await fw.invoke('kept_attach', {id,
      frames: '__CHANNEL__:' + fw.transformCallback((m) => {
        if (m.message === undefined) return;
        const b = new Uint8Array(m.message);
        // Painted at once: the host sends more only as frames are acknowledged.
        fw.invoke('kept_ack', {id, seq: new DataView(m.message).getUint32(24, true)}).catch(() => {});
        window.stat.frames++;
        window.stat.bytes += b.length;
        if (window.stat.armed && !window.stat.end && has(b)) window.stat.end = performance.now();
      }),
      msgs: '__CHANNEL__:' + fw.transformCallback(() => {})});
    window.stat.id = id;
  } catch (e) { window.stat.error = String(e); }
};
window.arm = (text) => {
  mark = new Uint8Array([...text].flatMap((c) => [c.charCodeAt(0), 0, 0, 0]));
  Object.assign(window.stat, {frames: 0, bytes: 0, end: 0, armed: true, from: performance.now()});
};
// `n` sessions, each attached and acknowledging every frame, then `command`
// typed into each.
window.flood = async (n, command) => {
  const f = window.floods = {ids: [], frames: {}, error: null};
  try {
    for (let i = 0; i < n; i++) {
      const id = await fw.invoke('kept_open', {cols: 120, rows: 40});
      f.frames[id] = 0;
      await fw.invoke('kept_attach', {id,
        frames: '__CHANNEL__:' + fw.transformCallback((m) => {
          if (m.message === undefined) return;
          fw.invoke('kept_ack', {id, seq: new DataView(m.message).getUint32(24, true)}).catch(() => {});
          f.frames[id]++;
        }),
        msgs: '__CHANNEL__:' + fw.transformCallback(() => {})});
      f.ids.push(id);
    }
    for (const id of f.ids) await fw.invoke('kept_write', {id, data: command});
  } catch (e) { f.error = String(e); }
};
// The gaps between animation frames over `ms`, in milliseconds.
window.gaps = null;
window.measureGaps = (ms) => {
  const out = [];
  let last = null, from = null;
  const tick = (t) => {
    if (last !== null) out.push(t - last);
    if (from === null) from = t;
    last = t;
    if (t - from < ms) requestAnimationFrame(tick);
    else window.gaps = out;
  };
  requestAnimationFrame(tick);
};
)JS";
  framework::assets::CspHashes hashes_;
};

class Pool final : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()> task) override {
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
    std::thread([shared] { (*shared)(); }).detach();
  }
};

struct Figures {
  double seconds = 0;
  double bytes = 0;
  double frames = 0;
};

struct Gaps {
  double median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
  std::string error;
};

// The median of `xs` (not empty).
double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const auto n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

// Each side's rounds, in turn with the others'.
struct Rounds {
  std::vector<Figures> each;
  Figures middle() const {
    std::vector<double> s, b, f;
    for (const auto& r : each) s.push_back(r.seconds), b.push_back(r.bytes), f.push_back(r.frames);
    return {median(s), median(b), median(f)};
  }
  // The median over the rounds of this side's time over `other`'s.
  double ratio_to(const Rounds& other) const {
    std::vector<double> x;
    for (std::size_t i = 0; i < each.size() && i < other.each.size(); ++i)
      x.push_back(each[i].seconds / other.each[i].seconds);
    return x.empty() ? 0 : median(x);
  }
};

struct Run {
  Rounds page, wire, reader;
  Gaps gaps;
  std::string error;
};

// The median, 99th percentile and longest of the gaps, in milliseconds.
Gaps gaps_of(std::vector<double> gaps) {
  Gaps g;
  if (gaps.empty()) {
    g.error = "no animation frames";
    return g;
  }
  std::sort(gaps.begin(), gaps.end());
  auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))]; };
  g.median = at(0.5);
  g.p99 = at(0.99);
  g.max = gaps.back();
  g.count = gaps.size();
  return g;
}

constexpr int kFloods = 8;

fs::path own_folder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return fs::path(std::string(buf, n > 0 ? n : 0)).parent_path();
}

// One run of everything, shared by the two measures.
const Run& the_run() {
  static const Run run = [] {
    Run r;
    const std::size_t mb = std::getenv("KEPT_BENCH_MB") ? std::stoul(std::getenv("KEPT_BENCH_MB")) : 100;
    char tmpl[] = "/tmp/kept-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    fs::path bin = own_folder();
    ::setenv("OMBREL_KEEPER_DIR", (root / "k").c_str(), 1);
    ::setenv("OMBREL_VELSAR_HOST", (bin / "vsl-keeper-host").c_str(), 1);
    ::setenv("OMBREL_FAKE_SCENARIO", (root / "none.json").c_str(), 1);
    std::ofstream(root / "none.json") << "{}";
    // The sessions' shell reads only the benchmark's own start-up files,
    // never those of the person running it.
    fs::create_directories(root / "person");
    std::ofstream(root / "person" / ".bashrc") << "unset HISTFILE\nPS1='$ '\n";
    ::setenv("HOME", (root / "person").c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    for (const char* v : {"ZDOTDIR", "BASH_ENV", "ENV", "PROMPT_COMMAND"}) ::unsetenv(v);
    {
      std::ofstream big(root / "big.txt");
      std::string line;
      for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + i % 90));
      line.push_back('\n');
      for (std::size_t i = 0; i < (mb << 20) / line.size(); ++i) big << line;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
      r.error = "no display";
      return r;
    }
    auto app = std::make_shared<app::App>(
        app::Facts{.handle = nullptr, .home = root / "home", .data_dir = root / "data",
                   .log_file = root / "app.log", .version = "0.1.28", .build = "0.1.28"},
        std::vector<json>{});
    app->set_origin("https://bench.test");
    kept::Neighbours n;
    fs::path helper = bin.parent_path() / "tests" / "fakes" / "ombrel" / "ombrel";
    n.helper_program = [helper](const app::App&, const std::string&)
        -> base::Result<std::optional<kept::HelperCommand>> {
      return kept::HelperCommand{{helper.string()}, {}};
    };
    kept::set_neighbours(n);
    auto managed = std::make_shared<desktop_main::Managed>();
    managed->manage(app);
    static Pool pool;
    static desktop_main::Dispatcher dispatcher(desktop_main::bodies(), pool);
    framework::Context context;
    context.manifests = grants::manifests();
    context.resolved = *grants::resolved();
    context.assets = std::make_shared<PageFiles>();
    context.csp = "default-src 'self'";
    auto fw = *framework::App::build(std::move(context), [managed](const framework::Invoke& call) {
      return desktop_main::invoke_handler(dispatcher, managed, call);
    });
    fw->attach_for_tests();
    (void)fw->create_window({.label = "main", .title = "Ombrel", .size = {1200, 800}},
                            {.label = "drawer-term", .url = framework::App::page_url("term.html")});

    // One turn of the main loop as the app's own loop runs it: waiting for
    // its sources (here at most 2 ms), not spinning. The app's main thread
    // sleeps between events; a loop that spins would hold a processor the
    // app never holds.
    appkit::RunLoopTimer tick;
    auto turn = [&] {
      tick.set_next_fire_date(appkit::absolute_time_now() + 0.002);
      appkit::run_once(true);
    };
    auto eval = [&](const std::string& expr) -> json {
      auto out = std::make_shared<std::optional<std::string>>();
      (void)fw->webview("drawer-term")->eval("JSON.stringify(" + expr + ")", [out](std::string j) { *out = j; });
      auto until = Clock::now() + 2s;
      while (!out->has_value() && Clock::now() < until) turn();
      if (!out->has_value()) return nullptr;
      auto v = json::parse(**out, nullptr, false);
      if (v.is_string()) v = json::parse(v.get<std::string>(), nullptr, false);
      return v;
    };
    auto pump_until = [&](auto done, std::chrono::seconds limit) {
      auto until = Clock::now() + limit;
      while (Clock::now() < until) {
        for (int i = 0; i < 10; ++i) turn();
        if (done()) return true;
      }
      return false;
    };
    if (!pump_until([&] { return eval("typeof window.start").is_string() && eval("typeof window.start") == "function"; }, 20s)) {
      r.error = "the page did not load";
      return r;
    }
    (void)eval("(window.start(), 0)");
    json stat;
    if (!pump_until([&] { stat = eval("window.stat"); return stat.is_object() && (stat["id"] != 0 || !stat["error"].is_null()); }, 30s) ||
        !stat["error"].is_null()) {
      r.error = "no session: " + stat.dump();
      return r;
    }
    auto id = stat["id"].get<std::uint32_t>();

    // The plain wire client on the same session.
    struct Wire {
      std::atomic<std::uint64_t> frames{0}, bytes{0};
      std::atomic<bool> armed{false};
      std::atomic<std::int64_t> end_ns{0};
      std::mutex mu;
      std::string mark;  // under mu
    };
    auto wire = std::make_shared<Wire>();
    auto self = std::make_shared<std::atomic<std::shared_ptr<vsl_keeper::client::Conn>>>();
    auto conn = vsl_keeper::client::Conn::connect(
        kept::socket_of(*app, id), "viewer", "bench", [wire, self](vsl_keeper::client::Event e) {
          auto* f = std::get_if<vsl_keeper::client::Frame>(&e);
          if (!f) return;
          // Acknowledged as the page does, by the frame's seq.
          if (auto c = self->load(); c && f->bytes.size() >= 28) {
            std::uint32_t seq;
            std::memcpy(&seq, f->bytes.data() + 24, 4);
            (void)c->send(json{{"t", "ack"}, {"seq", seq}});
          }
          if (!wire->armed) return;
          ++wire->frames;
          wire->bytes += f->bytes.size();
          std::lock_guard lock(wire->mu);
          if (!wire->end_ns && f->bytes.find(wire->mark) != std::string::npos)
            wire->end_ns = Clock::now().time_since_epoch().count();
        });
    if (!conn) {
      r.error = "the wire client could not connect: " + conn.error().text;
      return r;
    }
    self->store(*conn);
    (void)(*conn)->send(json{{"t", "resize"}, {"cols", 120}, {"rows", 40}});
    pump_until([] { return false; }, 1s);  // the prompt settles

    auto faster = [](Rounds& rounds, const Figures& f) { rounds.each.push_back(f); };
    for (int round = 0; round < kRounds; ++round) {
      const std::string mark = end_mark(round);
      wire->armed = false;
      {
        std::lock_guard lock(wire->mu);
        wire->mark = cells(mark);
        wire->frames = 0;
        wire->bytes = 0;
        wire->end_ns = 0;
      }
      (void)eval("(window.arm('" + mark + "'), 0)");
      wire->armed = true;
      auto from = Clock::now();
      // The typed line shows "EN""D…", so only the output carries the mark.
      std::string command =
          "cat " + (root / "big.txt").string() + "; echo EN\"\"" + mark.substr(2) + "\r";
      (void)(*conn)->input(command);
      bool page_done = pump_until(
          [&] {
            stat = eval("window.stat");
            return stat.is_object() && stat["end"] != 0;
          },
          600s);
      pump_until([&] { return wire->end_ns != 0; }, 60s);
      if (!page_done || !wire->end_ns) {
        r.error = "the end mark never arrived";
        return r;
      }
      faster(r.page, {(stat["end"].get<double>() - stat["from"].get<double>()) / 1000.0,
                      stat["bytes"].get<double>(), stat["frames"].get<double>()});
      faster(r.wire,
             {std::chrono::duration<double>(
                  Clock::time_point(Clock::duration(wire->end_ns.load())) - from)
                  .count(),
              static_cast<double>(wire->bytes.load()), static_cast<double>(wire->frames.load())});
      pump_until([] { return false; }, 1s);  // the prompt settles
      double secs = bench_pty_reader_cat((root / "big.txt").c_str(), 120, 40);
      if (secs <= 0) {
        r.error = "no pseudo-terminal for the limit reader";
        return r;
      }
      faster(r.reader, {secs, static_cast<double>(mb << 20), 0});
    }
    self->store(nullptr);
    (*conn)->detach();
    (void)eval("(window.__FRAMEWORK__.invoke('kept_close', {id: window.stat.id}), 0)");
    pump_until([] { return false; }, 2s);

    // Eight sessions printing at full speed; the gaps are measured once
    // every one of them has sent a good many frames.
    const double gap_seconds =
        std::getenv("KEPT_BENCH_GAP_SECONDS") ? std::stod(std::getenv("KEPT_BENCH_GAP_SECONDS")) : 5;
    (void)eval("(window.flood(" + std::to_string(kFloods) + ", 'yes\\r'), 0)");
    json floods;
    const bool flowing = pump_until([&] {
      floods = eval("window.floods");
      if (!floods.is_object() || !floods["error"].is_null()) return true;
      if (floods["ids"].size() < kFloods) return false;
      for (const auto& [id, frames] : floods["frames"].items())
        if (frames.get<int>() < 50) return false;
      return true;
    }, 60s);
    if (!flowing || !floods["error"].is_null()) {
      r.gaps.error = "the sessions did not stream: " + floods.dump();
    } else {
      (void)eval("(window.measureGaps(" + std::to_string(gap_seconds * 1000) + "), 0)");
      json gaps;
      if (!pump_until([&] { return (gaps = eval("window.gaps")).is_array(); },
                      std::chrono::seconds(static_cast<int>(gap_seconds) + 30)))
        r.gaps.error = "the page's animation frames stopped";
      else
        r.gaps = gaps_of(gaps.get<std::vector<double>>());
    }
    for (const auto& id : floods.is_object() ? floods["ids"] : json::array())
      (void)eval("(window.__FRAMEWORK__.invoke('kept_close', {id: " + id.dump() + "}), 0)");
    pump_until([] { return false; }, 2s);
    std::error_code ec;
    fs::remove_all(root, ec);
    return r;
  }();
  return run;
}

void report(benchmark::State& state, const Figures& f) {
  for (auto _ : state) state.SetIterationTime(f.seconds);
  state.counters["bytes_per_second"] = f.bytes / f.seconds;
  state.counters["frames_per_second"] = f.frames / f.seconds;
  state.counters["frames"] = f.frames;
}

void BM_KeptCat100MB_Page(benchmark::State& state) {
  const auto& r = the_run();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  report(state, r.page.middle());
  // What the closing table judges: the median of the per-round ratios.
  state.counters["peer_ratio"] = r.page.ratio_to(r.wire);
  state.counters["limit_ratio"] = r.page.ratio_to(r.reader);
  state.SetLabel("median of 3 rounds in turn with the wire client and the C pty reader");
}

void BM_KeptCat100MB_Wire(benchmark::State& state) {
  const auto& r = the_run();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  report(state, r.wire.middle());
}

void BM_KeptCat100MB_PtyReader(benchmark::State& state) {
  const auto& r = the_run();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const auto reader = r.reader.middle();
  for (auto _ : state) state.SetIterationTime(reader.seconds);
  state.counters["bytes_per_second"] = reader.bytes / reader.seconds;
}

// The longest gap is the measure; the goal holds it to 50 ms.
void BM_KeptYes8_FrameGaps(benchmark::State& state) {
  const auto& g = the_run().gaps;
  if (!the_run().error.empty()) return state.SkipWithError(the_run().error.c_str());
  if (!g.error.empty()) return state.SkipWithError(g.error.c_str());
  for (auto _ : state) state.SetIterationTime(g.max / 1000);
  state.SetLabel("longest gap between the page's animation frames");
  state.counters["median_ms"] = g.median;
  state.counters["p99_ms"] = g.p99;
  state.counters["max_ms"] = g.max;
  state.counters["gaps"] = static_cast<double>(g.count);
}

BENCHMARK(BM_KeptCat100MB_Page)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptCat100MB_Wire)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptCat100MB_PtyReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptYes8_FrameGaps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
