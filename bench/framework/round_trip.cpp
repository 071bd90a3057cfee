// Times the framework's page paths in one real web view: a sync command
// (page to app and back), an event to the page (app to page and back), and,
// as the peer, the same page's fetch() of a small file from the app scheme.
//
// Every time is taken in the app with the steady clock, at full resolution:
// a command or fetch round trip is the time between two requests the page
// makes one after the other (each begins when the answer to the one before
// has arrived); an event's round trip runs from the emit to the page's word
// back. Writes framework.jsonl into $BENCH_RESULTS when that is set.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/acl/manifests.h"
#include "framework/app.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads of the app scheme, timed as they arrive.
class TimedAssets : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/index.html")
      return std::string(R"(<!doctype html><html><body><script src="./bench.js"></script></body></html>)");
    if (key == "/bench.js") return kScript;
    if (key == "/tick.txt") {
      std::lock_guard lock(mu_);
      fetches_.push_back(Clock::now());
      return std::string(64, 'x');
    }
    return std::nullopt;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }
  std::vector<Clock::time_point> fetches() const {
    std::lock_guard lock(mu_);
    return fetches_;
  }

  static constexpr const char* kScript = R"(
const fw = window.__FRAMEWORK__;
(async () => {
  const n = await fw.invoke('bench_count', {});
  for (let i = 0; i < n; i++) await fw.invoke('bench_ping', {});
  for (let i = 0; i < n; i++) await (await fetch('./tick.txt', { cache: 'no-store' })).text();
  const h = fw.transformCallback(() => fw.invoke('bench_ack', {}));
  await fw.invoke('plugin:event|listen', { event: 'bench:tick', target: { kind: 'Any' }, handler: h });
  await fw.invoke('bench_events', {});
})();
)";

 private:
  mutable std::mutex mu_;
  mutable std::vector<Clock::time_point> fetches_;
  framework::assets::CspHashes hashes_;
};

framework::Context context(std::shared_ptr<TimedAssets> assets) {
  framework::Context c;
  c.manifests = framework::framework_manifests();
  std::vector<std::string> commands = {"bench_count", "bench_ping", "bench_ack", "bench_events"};
  c.manifests[framework::acl::kAppManifest] = framework::command_manifest(commands);
  std::vector<std::string> permissions = {"core:event:allow-listen"};
  for (const auto& command : commands)
    permissions.push_back("allow-" + framework::permission_stem(command));
  auto resolved = framework::acl::resolve(
      c.manifests, {{.identifier = "bench", .webviews = {"main"}, .permissions = permissions}});
  if (!resolved) {
    std::fprintf(stderr, "framework bench: %s\n", resolved.error().c_str());
    std::exit(1);
  }
  c.resolved = *resolved;
  c.assets = std::move(assets);
  c.csp = "default-src 'self'";
  c.package = {"Bench", "1"};
  return c;
}

// Microseconds between consecutive instants, the first `skip` left out (warm-up).
std::vector<double> periods(const std::vector<Clock::time_point>& at, std::size_t skip) {
  std::vector<double> out;
  for (std::size_t i = skip + 1; i < at.size(); ++i)
    out.push_back(std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count());
  return out;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

struct Run {
  int calls;
  std::size_t warm;
  std::vector<Clock::time_point> pings;
  std::vector<double> events;
  Clock::time_point emitted;
};

void report(const Run& run, const std::vector<Clock::time_point>& fetches) {
  auto command = periods(run.pings, run.warm);
  auto fetch = periods(fetches, run.warm);
  std::vector<double> event(run.events.begin() + static_cast<std::ptrdiff_t>(run.warm),
                            run.events.end());
  struct Row {
    std::string measure;
    double ours, peer;
  };
  std::vector<Row> rows;
  for (auto [name, q] : {std::pair{"median", 0.5}, std::pair{"p99", 0.99}}) {
    rows.push_back({std::string("framework: page command round trip, ") + name,
                    quantile(command, q), quantile(fetch, q)});
    rows.push_back({std::string("framework: event to a page and back, ") + name,
                    quantile(event, q), quantile(fetch, q)});
  }
  std::ofstream out;
  if (const char* folder = std::getenv("BENCH_RESULTS"))
    out.open(std::string(folder) + "/framework.jsonl");
  for (const auto& r : rows) {
    std::printf("%-48s %9.1f us   fetch() %9.1f us\n", r.measure.c_str(), r.ours, r.peer);
    if (out)
      out << "{\"measure\":\"" << r.measure << "\",\"ours\":" << r.ours << ",\"peer\":" << r.peer
          << ",\"peer_name\":\"fetch()\",\"unit\":\"us\"}\n";
  }
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "framework bench: no display\n");
    return 1;
  }
  auto assets = std::make_shared<TimedAssets>();
  auto run = std::make_shared<Run>();
  const char* n = std::getenv("FRAMEWORK_BENCH_CALLS");
  run->calls = n ? std::max(200, std::atoi(n)) : 2000;
  run->warm = static_cast<std::size_t>(run->calls / 10);

  framework::Hooks hooks;
  std::weak_ptr<framework::App> weak;
  auto tick = [run](framework::App& app) {
    run->emitted = Clock::now();
    app.emit("bench:tick", nullptr);
  };
  hooks.invoke = [run, assets, tick](const framework::Invoke& call) {
    if (call.command == "bench_count") {
      call.resolve(run->calls);
    } else if (call.command == "bench_ping") {
      run->pings.push_back(Clock::now());
      call.resolve(nullptr);
    } else if (call.command == "bench_events" || call.command == "bench_ack") {
      auto app = call.app();
      if (call.command == "bench_ack")
        run->events.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - run->emitted).count());
      call.resolve(nullptr);
      if (static_cast<int>(run->events.size()) < run->calls) {
        tick(*app);
      } else {
        report(*run, assets->fetches());
        app->exit(0);
      }
    } else {
      return false;
    }
    return true;
  };
  hooks.setup = [](framework::App& app) {
    auto made = app.create_window({.label = "main", .title = "Bench"},
                                  {.label = "main", .url = framework::App::page_url("index.html")});
    if (!made) {
      std::fprintf(stderr, "framework bench: %s\n", made.error().c_str());
      app.exit(1);
    }
  };
  auto app = framework::App::build(context(assets), std::move(hooks));
  if (!app) {
    std::fprintf(stderr, "framework bench: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->run();
}
