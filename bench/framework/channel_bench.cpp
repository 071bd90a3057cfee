// Screen frames of a full 200 × 50 terminal (45 KB) carried into a real page
// under Xvfb: through a channel (sent from another thread, as a keeper
// connection's reader sends them), beside the same page fetching the same
// bytes from the page scheme one after another.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "framework/acl/manifests.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace std::chrono_literals;

// 45 × 1024 = 46080, the length the page script compares each buffer with. Change both together,
// or no frame counts and the waits run out.
constexpr std::size_t kFrameBytes = 45 * 1024;
constexpr int kFrames = 240;

// Serves the page, its script and the frame bytes from memory. Keys match exactly, leading slash
// included; an unknown key gives nullopt.
class MapAssets : public framework::assets::Assets {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  std::map<std::string, std::string> files_;
  framework::assets::CspHashes hashes_;
};

const char* const kPage =
    R"(<!doctype html><html><head><script src="./page.js"></script></head><body></body></html>)";
// Counts what arrives and tells the app when `want` frames are in.
const char* const kScript = R"JS(
const fw = window.__FRAMEWORK__;
window.count = 0; window.want = 0;
const arrived = (buffer) => {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== 46080) return;
  if (++window.count === window.want) fw.invoke('done', {n: window.count});
};
window.frames = () => '__CHANNEL__:' + fw.transformCallback((m) => { if (!m.end) arrived(m.message); });
window.fetchAll = async () => {
  for (let i = 0; i < window.want; i++)
    arrived(await (await fetch('./frame.bin', {cache: 'no-store'})).arrayBuffer());
};
fw.invoke('ready');
)JS";

// The one app and page that both benchmarks drive. The hook sets the fields and pump() waits on
// them. Setup that stops early leaves `channel` empty, which the benchmarks test before they
// start.
struct Harness {
  std::shared_ptr<framework::App> app;
  std::optional<framework::Channel> channel;
  std::atomic<int> done{0};
  bool ready = false;

  Harness() {
    if (!gtk_init_check(nullptr, nullptr)) return;
    framework::Context context;
    context.manifests = framework::framework_manifests();
    // A new page command needs its name here, its "allow-" permission below and a branch in the
    // invoke hook.
    context.manifests[framework::acl::kAppManifest] =
        framework::command_manifest({"ready", "stream", "done"});
    auto resolved = framework::acl::resolve(
        context.manifests,
        {{.identifier = "bench", .webviews = {"main"},
          .permissions = {"allow-ready", "allow-stream", "allow-done"}}});
    if (!resolved) return;
    context.resolved = *resolved;
    context.assets = std::make_shared<MapAssets>(std::map<std::string, std::string>{
        {"/index.html", kPage}, {"/page.js", kScript}, {"/frame.bin", std::string(kFrameBytes, 'x')}});
    context.csp = "default-src 'self'; connect-src 'self'";
    framework::Hooks hooks;
    hooks.invoke = [this](const framework::Invoke& call) {
      if (call.command == "ready") ready = true;
      else if (call.command == "stream") channel = *call.channel("on");
      else if (call.command == "done") done = call.args.value("n", 0);
      else return false;
      call.resolve(nullptr);
      return true;
    };
    auto built = framework::App::build(std::move(context), std::move(hooks));
    if (!built) return;
    app = *built;
    app->attach_for_tests();
    (void)app->create_window({.label = "main", .title = "Bench"},
                             {.label = "main", .url = framework::App::page_url("index.html")});
    // The script calls 'ready' as its last statement, so from here on frames() exists for the eval
    // below.
    pump([&] { return ready; });
    (void)app->webview("main")->eval("fw.invoke('stream', {on: frames()})");
    pump([&] { return channel.has_value(); });
  }
  // Turns the loop on the calling thread until the condition holds or 60 s pass. The condition is
  // asked once more at the end, so the result tells which of the two happened.
  static bool pump(const std::function<bool()>& until) {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!until() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return until();
  }
  // Resets both counts, sets the page's target and runs `run` there. It waits for the eval's
  // answer because a frame arriving before the reset would be wiped from the count, which would
  // then never reach 240. The closing "1" makes the script end in a plain value instead of
  // fetchAll's promise.
  bool start(const std::string& run) {
    done = 0;
    bool set = false;
    (void)app->webview("main")->eval("window.count = 0; window.want = " + std::to_string(kFrames) +
                                          "; " + run + "; 1",
                                      [&](std::string) { set = true; });
    return pump([&] { return set; });
  }
};

Harness& harness() {
  static auto* h = new Harness();  // kept: the loop outlives the benchmarks
  return *h;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(kFrameBytes));
  // The rate is per iteration: 10 iterations in 2 s give 240 × 10 / 2 = 1200 frames per second.
  state.counters["frames_per_s"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The sender waits out a full queue, as a sender that keeps every frame would.
void BM_ChannelFrames45KB(benchmark::State& state) {
  // The first call builds the page, here before the loop, so that cost is not timed.
  auto& h = harness();
  if (!h.channel) return state.SkipWithError("no page");
  std::string frame(kFrameBytes, 'y');
  for (auto _ : state) {
    if (!h.start("0")) return state.SkipWithError("page did not answer");
    // Sends from a second thread while this one turns the loop. A refused frame is tried again
    // after 200 us, so none is skipped and the page can reach its full count.
    std::thread sender([&] {
      for (int i = 0; i < kFrames; ++i)
        while (!h.channel->send_bytes(frame)) std::this_thread::sleep_for(200us);
    });
    bool all = Harness::pump([&] { return h.done == kFrames; });
    // Joined before the check below can return, since destroying a joinable thread ends the
    // program.
    sender.join();
    if (!all) return state.SkipWithError("frames missing");
  }
  report(state);
}
// Real time, because the work is spread over the sender, this thread and the web process.
BENCHMARK(BM_ChannelFrames45KB)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SchemeFetchFrames45KB(benchmark::State& state) {
  auto& h = harness();
  if (!h.channel) return state.SkipWithError("no page");
  for (auto _ : state) {
    // The fetches start inside start(), so its wait belongs to the timed work, as it does for the
    // channel.
    if (!h.start("window.fetchAll()")) return state.SkipWithError("page did not answer");
    if (!Harness::pump([&] { return h.done == kFrames; })) return state.SkipWithError("fetches missing");
  }
  report(state);
}
BENCHMARK(BM_SchemeFetchFrames45KB)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
