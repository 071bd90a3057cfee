// Our JSON reader against the plain library on the same text: the depth
// limit and the checks after the value must cost a small share of the parse,
// whatever the shape (many small objects were quadratic once).
//
// Both parse in each iteration of BM_ParseJson, taking turns to go first, so a
// shared machine's load and the heap's state fall on both alike; the
// iteration's time is ours and "peer_ratio" is our time over the library's in
// those iterations. Timed in separate benchmarks, the two drifted apart by a
// fifth either way from run to run while doing the same work to within 1%.
// BM_PlainParse shows the library's parse alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/json.h"

namespace {

// `n` empty objects in one array, 3 bytes each.
std::string small_objects(std::int64_t n) {
  std::string text = "[";
  for (std::int64_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

// `n` entries of a published helper manifest's shape.
std::string manifest(std::int64_t n) {
  std::string text = R"({"version":"2.4.1","builds":[)";
  for (std::int64_t i = 0; i < n; ++i)
    text +=
        (i ? "," : "") +
        std::string(R"({"platform":"linux-x86_64","url":"https://home.example/builds/ombrel-)") +
        std::to_string(i) +
        R"(.tar.gz","size":48213344,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","tags":["stable",null,true]})";
  return text + "]}";
}

// The time of `parse`, the value's destruction included.
template <class Parse>
std::chrono::nanoseconds timed(Parse parse) {
  auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(parse());
  return std::chrono::steady_clock::now() - t0;
}

// Each parse runs once outside the timing first: the heap grows to the size
// of the value once, so neither pays for the other's leftovers.
void BM_ParseJson(benchmark::State& state, std::string text) {
  auto ours = [&] { return base::parse_json(text, "bench"); };
  auto plain = [&] { return nlohmann::json::parse(text, nullptr, false); };
  benchmark::DoNotOptimize(ours());
  benchmark::DoNotOptimize(plain());
  std::chrono::nanoseconds ours_time{}, plain_time{};
  bool ours_first = true;
  for (auto _ : state) {
    std::chrono::nanoseconds mine{};
    if (ours_first) {
      mine = timed(ours);
      plain_time += timed(plain);
    } else {
      plain_time += timed(plain);
      mine = timed(ours);
    }
    ours_first = !ours_first;
    ours_time += mine;
    state.SetIterationTime(std::chrono::duration<double>(mine).count());
  }
  state.counters["peer_ratio"] =
      static_cast<double>(ours_time.count()) / static_cast<double>(plain_time.count());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PlainParse(benchmark::State& state, std::string text) {
  benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(BM_ParseJson, small_objects_20000, small_objects(20000))->UseManualTime();
BENCHMARK_CAPTURE(BM_PlainParse, small_objects_20000, small_objects(20000));
BENCHMARK_CAPTURE(BM_ParseJson, small_objects_500000, small_objects(500000))->UseManualTime();
BENCHMARK_CAPTURE(BM_PlainParse, small_objects_500000, small_objects(500000));
BENCHMARK_CAPTURE(BM_ParseJson, manifest_2000, manifest(2000))->UseManualTime();
BENCHMARK_CAPTURE(BM_PlainParse, manifest_2000, manifest(2000));

}  // namespace
