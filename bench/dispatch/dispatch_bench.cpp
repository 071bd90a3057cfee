// Finding a page call's command, beside a plain std::unordered_map over the
// same names, and what dispatching a sync command costs from its name to its
// answer.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "dispatch/dispatcher.h"

namespace app {
class App {};
}  // namespace app

namespace {

using nlohmann::json;

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& c : desktop_main::kCommands) out.emplace_back(c.name);
  return out;
}

// Misses of every kind: other letter case, a trailing blank, a letter short,
// too short or too long to be a name, a framework command.
std::vector<std::string> misses() {
  std::vector<std::string> out = {"ombrel", "kept_workspace_writes", "plugin:event|listen",
                                  "plugin:window|close"};
  for (const auto& c : desktop_main::kCommands) {
    std::string n(c.name);
    out.push_back(n + " ");
    out.push_back(n.substr(0, n.size() - 1) + "X");
    std::string upper = n;
    upper[0] = static_cast<char>(upper[0] - 32);
    out.push_back(upper);
  }
  return out;
}

const std::unordered_map<std::string, std::size_t>& plain_map() {
  static const auto map = [] {
    std::unordered_map<std::string, std::size_t> m;
    for (std::size_t i = 0; i < desktop_main::kCommands.size(); ++i)
      m.emplace(desktop_main::kCommands[i].name, i);
    return m;
  }();
  return map;
}

void BM_TableNames(benchmark::State& state) {
  auto all = names();
  for (auto _ : state)
    for (const auto& n : all) benchmark::DoNotOptimize(desktop_main::find(n));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_TableNames);

void BM_UnorderedMapNames(benchmark::State& state) {
  auto all = names();
  const auto& map = plain_map();
  for (auto _ : state)
    for (const auto& n : all) benchmark::DoNotOptimize(map.find(n));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_UnorderedMapNames);

void BM_TableMisses(benchmark::State& state) {
  auto all = misses();
  for (auto _ : state)
    for (const auto& n : all) benchmark::DoNotOptimize(desktop_main::find(n));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_TableMisses);

void BM_UnorderedMapMisses(benchmark::State& state) {
  auto all = misses();
  const auto& map = plain_map();
  for (auto _ : state)
    for (const auto& n : all) benchmark::DoNotOptimize(map.find(n));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_UnorderedMapMisses);

// A call record as light as a carrier can make one: the payload is the
// caller's, the answer is only counted.
class BenchCall final : public desktop_main::Call {
 public:
  BenchCall(const std::string& command, const json& payload, std::shared_ptr<app::App> app,
            std::int64_t& answers)
      : command_(command), payload_(payload), app_(std::move(app)), answers_(answers) {}
  std::string_view command() const override { return command_; }
  const json* payload() const override { return &payload_; }
  desktop_main::Caller caller() const override { return {}; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return {};
  }
  void answer(bool ok, json) override { answers_ += ok; }

 private:
  const std::string& command_;
  const json& payload_;
  std::shared_ptr<app::App> app_;
  std::int64_t& answers_;
};

base::Status kept_scroll(const desktop_main::Caller&, app::App&, std::uint32_t id,
                         std::int32_t delta) {
  benchmark::DoNotOptimize(id + delta);
  return {};
}
bool kept_remote(const desktop_main::Caller&) {
  return true;
}

struct NoRuntime : desktop_main::Executor {
  void spawn(std::move_only_function<void()>) override {}
};

// From the name to the answer: lookup, the call record, the app state
// record, two whole-number arguments, the body and its answer.
void dispatch(benchmark::State& state, const std::string& command, const json& payload) {
  desktop_main::Bodies b;
  b.bind<"kept_scroll", &kept_scroll>();
  b.bind<"kept_remote", &kept_remote>();
  NoRuntime runtime;
  desktop_main::Dispatcher d(b, runtime);
  auto record = std::make_shared<app::App>();
  std::int64_t answers = 0;
  for (auto _ : state)
    d.invoke(command,
             [&] { return std::make_unique<BenchCall>(command, payload, record, answers); });
  if (answers != state.iterations()) state.SkipWithError("a call went unanswered");
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncDispatchTwoArguments(benchmark::State& state) {
  dispatch(state, "kept_scroll", json{{"id", 3}, {"delta", -2}});
}
BENCHMARK(BM_SyncDispatchTwoArguments);

void BM_SyncDispatchNoArguments(benchmark::State& state) {
  dispatch(state, "kept_remote", json::object());
}
BENCHMARK(BM_SyncDispatchNoArguments);

}  // namespace
