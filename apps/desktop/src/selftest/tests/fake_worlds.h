#pragma once
// Worlds for walking the terminal steps cycle by cycle without an app: each
// records what the step did, stamped with the cycle, and answers from what
// the test set up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "selftest/kept_step.h"
#include "selftest/probes.h"
#include "selftest/term_scripts.h"
#include "selftest/term_step.h"

namespace selftest_test {

using nlohmann::json;

// One thing a step did: where ("drawer", "main", "card", "show", ...) and what.
struct Done {
  std::uint64_t cycle;
  std::string where, what;
  friend bool operator==(const Done&, const Done&) = default;
};

struct FakeKept : selftest::KeptWorld {
  std::uint64_t cycle = 0;
  bool view = false;
  json report = {{"owners", json::object()}, {"view", nullptr}};
  std::vector<Done> done;

  bool drawer_view() override { return view; }
  void drawer_eval(const std::string& script) override {
    if (view) done.push_back({cycle, "drawer", script});
  }
  void main_eval(const std::string& script) override { done.push_back({cycle, "main", script}); }
  json drawer_says() override { return view ? json{{"tabs", {"one"}}} : json{{"noView", true}}; }
  json kept_report() override { return report; }
  json screen(std::uint32_t id) override { return "screen of " + std::to_string(id); }
  void pause(std::chrono::milliseconds wait) override {
    done.push_back({cycle, "pause", std::to_string(wait.count())});
  }

  // The cycles in which the drawer page got `script`.
  std::vector<std::uint64_t> when(const std::string& where, const std::string& script) const {
    std::vector<std::uint64_t> out;
    for (const auto& d : done)
      if (d.where == where && d.what == script) out.push_back(d.cycle);
    return out;
  }
};

// Keys of the entries, in order.
inline std::vector<std::string> keys(const selftest::Entries& entries) {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries) out.push_back(k);
  return out;
}

}  // namespace selftest_test

namespace selftest_test {

// A card terminal that answers the step's scripts as the app and the fake
// helper do: keys step in, "bye" and leaving go back to watching, the main
// page's placements move, hide and cut the view, a page change takes it away.
struct FakeTerm : selftest::TermWorld {
  std::uint64_t cycle = 0;
  bool attached = false, has_companion = false, shells = false, previous_tab = false;
  std::string mode = "watching", screen = "started as: open --watch self#1\r\ntick 1";
  json sent = 9, scale = 1, holes = 0, area_top = nullptr;
  json burst_top = -100, hole_count = 1;  // what the page and the view give after a placement
  double s = 1;                           // the scale the view's frame is drawn at
  json position = {40 * s, 120 * s}, size = {720 * s, 420 * s};
  bool card = true, hidden = false;
  bool shown_unknown = false;
  std::vector<Done> done;

  json term_report() override {
    if (!card) return {{"attached", false}, {"card", nullptr}, {"view", nullptr}, {"sent", sent}};
    return {{"attached", attached},
            {"card", "self#1"},
            {"mode", mode},
            {"running", true},
            {"screen", screen},
            {"sent", sent},
            {"scale", scale},
            {"cut", {{"holes", holes}}},
            {"view", {{"hidden", hidden}, {"position", position}, {"size", size}}}};
  }
  json kept_report() override {
    if (!shells) return {{"owners", json::object()}, {"shells", json::array()}};
    return {{"owners", {{"11", "self#1"}}}, {"shells", {{{"id", 11}}}}};
  }
  bool companion() override { return has_companion; }
  bool card_view() override { return card; }
  void card_eval(const std::string& script) override;
  json card_findings(const std::string& expression) override {
    done.push_back({cycle, "read", expression});
    if (expression == selftest::term_scripts::kKeptCardRead)
      return {{"front", previous_tab ? "Agent" : "Shell"}, {"tabs", {"Agent", "Shell"}}};
    return {{"location", "app://localhost/term.html"}};
  }
  void send_card_probe() override { done.push_back({cycle, "probe", ""}); }
  void main_eval(const std::string& script) override;
  json page_says(const std::string&) override { return area_top; }
  std::optional<bool> term_shown() override {
    if (shown_unknown) return std::nullopt;
    return !hidden;
  }
  void term_visibility() override { done.push_back({cycle, "visibility", ""}); }
  void show_server(const std::string& path) override {
    done.push_back({cycle, "show", path});
    card = false;
  }
  std::vector<std::uint64_t> when(const std::string& where, const std::string& what = "") const {
    std::vector<std::uint64_t> out;
    for (const auto& d : done)
      if (d.where == where && (what.empty() || d.what == what)) out.push_back(d.cycle);
    return out;
  }
};

inline void FakeTerm::card_eval(const std::string& script) {
  namespace t = selftest::term_scripts;
  done.push_back({cycle, "card", script});
  const std::string watch = "started as: open --watch self#1\r\ntick 1";
  if (script == t::kStepIn) mode = "in", screen = "started as: open self#1\r\n";
  if (script == t::kHello) screen += "typed: hello from the card\r\n";
  if (script == t::kLeave || script == t::kGoodbye) mode = "watching", screen = watch;
  if (script == selftest::kept_key("t")) shells = true;
  if (script == selftest::kept_key("[")) previous_tab = true;
}

inline void FakeTerm::main_eval(const std::string& script) {
  namespace t = selftest::term_scripts;
  done.push_back({cycle, "main", script});
  if (script == t::kClipBurst)
    position = {40 * s, 220 * s}, size = {720 * s, 320 * s}, area_top = burst_top;
  if (script == t::kOffScreen) hidden = true;
  if (script == t::kHole)
    position = {40 * s, 120 * s}, size = {720 * s, 420 * s}, holes = hole_count, hidden = false,
    area_top = 0;
  if (script == t::kShowCard) card = true, attached = true, holes = 0;
}

}  // namespace selftest_test
