// Every question about the preferences loads prefs.json afresh (the tray menu
// asks at each rebuild), so a load of a well-filled file must stay cheap.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "base/url.h"
#include "prefs/store.h"

namespace {

// Builds the one fixed set of preferences that both file benchmarks save before their loops: 20
// other servers with 5 organisations each, so 100 seen_orgs entries under 20 origins, and 50
// entries to remember.
prefs::Prefs filled() {
  prefs::Prefs p;
  p.server = "https://home.example";
  p.main_frame = prefs::Frame{120, 80, 1280, 800};
  for (int i = 0; i < 20; ++i) {
    std::string origin = "https://server" + std::to_string(i) + ".example";
    p.others.push_back({origin, "Server " + std::to_string(i)});
    // Keyed by the same origin string as the entry just added to others.
    for (int j = 0; j < 5; ++j)
      p.seen_orgs[origin].push_back({"org" + std::to_string(j), "Org " + std::to_string(j)});
  }
  for (int i = 0; i < 50; ++i)
    p.to_remember.push_back(
        {"R" + std::to_string(i), "https://r" + std::to_string(i) + ".example"});
  return p;
}

void BM_LoadFilledFile(benchmark::State& state) {
  // The process id keeps runs at the same time apart, and the file has a directory to itself
  // because the cleanup removes the whole parent.
  auto path = std::filesystem::temp_directory_path() /
              ("prefs_bench_" + std::to_string(::getpid())) / "prefs.json";
  prefs::Store store(path);
  // Saved outside the loop, so only the load is timed.
  store.save(filled());
  for (auto _ : state) benchmark::DoNotOptimize(store.load());
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_LoadFilledFile);

void BM_EditFilledFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() /
              ("prefs_bench_edit_" + std::to_string(::getpid())) / "prefs.json";
  prefs::Store store(path);
  store.save(filled());
  // Flipping the flag, not setting it, makes each iteration a real change.
  for (auto _ : state) store.edit([](prefs::Prefs& p) { p.ombrels_asked = !p.ombrels_asked; });
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_EditFilledFile);

void BM_ParseUrl(benchmark::State& state) {
  // One input with a mixed-case host, port, dot segment, query and fragment.
  for (auto _ : state)
    benchmark::DoNotOptimize(base::Url::parse("https://Home.Example:8443/notes/../today?x=1#top"));
}
BENCHMARK(BM_ParseUrl);

}  // namespace
