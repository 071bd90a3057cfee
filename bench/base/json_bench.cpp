// Our JSON reader against the plain library on the same text: the depth
// limit and the checks after the value must cost a small share of the parse,
// whatever the shape (many small objects were quadratic once).
#include <benchmark/benchmark.h>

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

// Each first parses once outside the timing: the heap grows to the size of
// the value once, so neither pays for the other's leftovers.
void BM_ParseJson(benchmark::State& state, std::string text) {
  (void)base::parse_json(text, "bench");
  for (auto _ : state) benchmark::DoNotOptimize(base::parse_json(text, "bench"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PlainParse(benchmark::State& state, std::string text) {
  (void)nlohmann::json::parse(text, nullptr, false);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(BM_ParseJson, small_objects_20000, small_objects(20000));
BENCHMARK_CAPTURE(BM_PlainParse, small_objects_20000, small_objects(20000));
BENCHMARK_CAPTURE(BM_ParseJson, small_objects_500000, small_objects(500000));
BENCHMARK_CAPTURE(BM_PlainParse, small_objects_500000, small_objects(500000));
BENCHMARK_CAPTURE(BM_ParseJson, manifest_2000, manifest(2000));
BENCHMARK_CAPTURE(BM_PlainParse, manifest_2000, manifest(2000));

}  // namespace
