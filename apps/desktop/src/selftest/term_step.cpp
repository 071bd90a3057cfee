/*
 * Walks the card terminal through a fixed script of phases: watch, step in, type, leave, step in
 * again, quit, then clipping, hiding, a hole and a page change. term_cycle is called with a rising
 * cycle number, starts once the terminal is attached and runs at most one phase per call. A phase
 * acts or looks through TermWorld, adds its findings to the entries and says whether it is
 * through. Phases that wait for a condition mostly have a cycle limit, so a terminal that never
 * gets there still yields a report.
 */
#include "selftest/term_step.h"

#include "selftest/ids.h"
#include "selftest/kept_scripts.h"
#include "selftest/probes.h"
#include "selftest/term_scripts.h"

namespace selftest {

using nlohmann::json;
namespace scripts = term_scripts;

namespace {

constexpr const char* kAreaTop =
    "document.querySelector('.term-area')?.getBoundingClientRect().top ?? null";

// Gives null for a missing key or a non-object, so lookups can be nested without checks. The key
// is tested first because [] on a const object requires it to exist.
json member(const json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : json(nullptr);
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Placements are given in page pixels and the report's view is compared after scaling; a report
// without a scale counts as 1.
double scale_of(const json& report) {
  auto s = member(report, "scale");
  return s.is_number() ? s.get<double>() : 1.0;
}

// Integers only: 4.0 is no count and -100.5 no place.
bool integer_is(const json& value, std::int64_t n) {
  // Parsed JSON keeps 0 as unsigned and -100 as signed; is_number_integer holds for both.
  return value.is_number_integer() && value.get<std::int64_t>() == n;
}

// Unsigned values are compared as such, since a huge one would turn negative when read as signed.
// A signed -1 fails against 4, and so does a 4.0.
bool count_at_least(const json& value, std::uint64_t n) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= n;
  return value.is_number_integer() && value.get<std::int64_t>() >= static_cast<std::int64_t>(n);
}

// The name "clip" gives the entries "clipApp" and "clipPage"; the second is left out while the
// card has no view.
void term_probe(TermWorld& world, const std::string& name, Entries& entries) {
  entries.emplace_back(name + "App", world.term_report());
  if (world.card_view()) entries.emplace_back(name + "Page", world.card_findings(scripts::kRead));
}

json kept_card_read(TermWorld& world) {
  if (!world.card_view()) return {{"noView", true}};
  return world.card_findings(scripts::kKeptCardRead);
}

// One phase's rule. `next` advances: the next phase begins with this cycle.
struct Phase {
  TermWorld& world;
  Entries& entries;
  // Cycles since this phase began. After phase 0 it is at least 1, as the next phase first runs in
  // a later cycle.
  std::uint64_t d;
  bool companion;

  // Waits below `lower`; then proceeds when `test` holds or from `limit` on (0: none).
  template <class Test>
  bool ready(std::uint64_t lower, std::uint64_t limit, Test&& test) const {
    // With 10 and 40, cycles below 10 do not test, 10 to 39 pass only on the test, and 40 passes
    // anyway. The test runs before the limit is looked at, so the report it captures is fresh even
    // when the limit decides.
    if (d < lower) return false;
    return test() || (limit != 0 && d >= limit);
  }
};

// The rules of each phase; true when the phase is through.
bool run_phase(std::int32_t phase, Phase& p) {
  TermWorld& w = p.world;
  auto report = [&] { return w.term_report(); };
  auto at_once = [] { return true; };
  switch (phase) {
    case 0:
      if (w.card_view()) w.send_card_probe();
      return true;
    case 1: {
      json r;
      if (!p.ready(10, 40, [&] {
            r = report();
            return count_at_least(member(r, "sent"), 4) && contains(screen_of(r), "tick ");
          }))
        return false;
      term_probe(w, "watching", p.entries);
      return true;
    }
    // Phases 2 to 5 deal with kept sessions; without a companion each passes in one cycle and adds
    // nothing.
    case 2:
      if (p.companion) w.card_eval(kept_key("t"));
      return true;
    case 3: {
      if (!p.companion) return true;
      json kept;
      if (!p.ready(4, 80, [&] {
            kept = w.kept_report();
            auto shells = member(kept, "shells");
            return shells.is_array() && !shells.empty() &&
                   contains(member(kept, "owners").dump(), "self#1");
          }))
        return false;
      w.card_eval(scripts::kKeptCard);
      p.entries.emplace_back("keptCardApp", kept);
      return true;
    }
    case 4:
      if (p.companion) w.card_eval(kept_key("["));
      return true;
    case 5: {
      if (!p.companion) return true;
      json read;
      if (!p.ready(2, 12, [&] {
            read = kept_card_read(w);
            return member(read, "front") == "Agent";
          }))
        return false;
      p.entries.emplace_back("keptCardPage", read);
      return true;
    }
    // The card is stepped into twice: the first visit ends by leaving, the second by typing "bye".
    // Phases 10 and 13 then both wait for watching to return.
    case 6:
    case 11:
      w.card_eval(scripts::kStepIn);
      return true;
    case 7:
      if (!p.ready(4, 60, [&] { return stepped_in(report()); })) return false;
      w.card_eval(scripts::kHello);
      return true;
    case 8:
      if (!p.ready(2, 40,
                   [&] { return contains(screen_of(report()), "typed: hello from the card"); }))
        return false;
      term_probe(w, "in", p.entries);
      return true;
    case 9:
      w.card_eval(scripts::kLeave);
      return true;
    case 10:
    case 13:
      if (!p.ready(2, 60, [&] { return watching_again(report()); })) return false;
      term_probe(w, phase == 10 ? "left" : "quit", p.entries);
      return true;
    case 12:
      if (!p.ready(4, 60, [&] { return stepped_in(report()); })) return false;
      w.card_eval(scripts::kGoodbye);
      return true;
    case 14:
      if (p.companion)
        for (auto id : owner_ids(member(w.kept_report(), "owners")))
          w.card_eval(kept_scripts::close(id));
      return true;
    case 15:
      w.main_eval(scripts::kClipBurst);
      return true;
    case 16:
      // At scale 1.5 the clip of kClipBurst must give position 60, 330 and size 1080 by 480.
      return p.ready(0, 60, [&] {
        auto r = report();
        const double s = scale_of(r);
        auto view = member(r, "view");
        return pair(member(view, "position"), 40 * s, 220 * s) &&
               pair(member(view, "size"), 720 * s, 320 * s);
      });
    case 17:
      // The area's top lies at 120 - 220 = -100 within the clipped view.
      if (!p.ready(2, 20, [&] { return integer_is(w.page_says(kAreaTop), -100); })) return false;
      w.term_visibility();
      return true;
    case 18:
      // at_once with limit 0 is a plain delay: the probe comes at least one cycle after the
      // visibility call of the phase before.
      if (!p.ready(1, 0, at_once)) return false;
      term_probe(w, "clip", p.entries);
      w.main_eval(scripts::kOffScreen);
      return true;
    case 19:
      if (!p.ready(2, 40, [&] { return w.term_shown() == false; })) return false;
      w.term_visibility();
      return true;
    case 20:
      if (!p.ready(1, 0, at_once)) return false;
      term_probe(w, "emptyClip", p.entries);
      w.main_eval(scripts::kHole);
      return true;
    case 21:
      if (!p.ready(0, 60, [&] {
            auto r = report();
            const double s = scale_of(r);
            auto view = member(r, "view");
            const bool sized = pair(member(view, "size"), 720 * s, 420 * s);
            // The page is asked in each cycle, also before the phase may pass at d 2. Its expected
            // top is 0 because clip and area start at the same y.
            const json top = w.page_says(kAreaTop);
            if (!sized || !integer_is(member(member(r, "cut"), "holes"), 1) || p.d < 2)
              return false;
            return integer_is(top, 0) && w.term_shown() == true;
          }))
        return false;
      w.term_visibility();
      return true;
    case 22:
      if (!p.ready(1, 0, at_once)) return false;
      term_probe(w, "back", p.entries);
      return true;
    case 23:
      w.show_server("/?variant=bar");
      return true;
    case 24: {
      json r;
      // The new page has no card, so both must be null before the card is shown again; otherwise
      // phase 25 could take the old terminal for the new one.
      if (!p.ready(12, 60, [&] {
            r = report();
            return member(r, "card").is_null() && member(r, "view").is_null();
          }))
        return false;
      p.entries.emplace_back("afterPageChangedApp", r);
      return true;
    }
    case 25: {
      auto r = report();
      if (member(r, "card") == "self#1" && member(r, "attached") == true &&
          member(r, "running") == true)
        return true;
      if (p.d >= 120) return true;
      // Repeats the placement at d 8, 16 and so on to 112, as a page that is still loading may
      // miss one. From 120 on the phase passes without the card.
      if (p.d % 8 == 0) w.main_eval(scripts::kShowCard);
      return false;
    }
    case 26:
      if (!p.ready(4, 0, at_once)) return false;
      p.entries.emplace_back("beforeQuitApp", report());
      // Set after the last entry is added, because the driver may end the run once it sees the
      // flag.
      TERM_DONE = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string screen_of(const json& report) {
  auto screen = member(report, "screen");
  return screen.is_string() ? screen.get<std::string>() : std::string();
}

bool stepped_in(const json& report) {
  return member(report, "mode") == "in" && contains(screen_of(report), "started as: open self#1");
}

// The watch line contains "open --watch self#1", which does not match "open self#1", so the last
// test fails only while text of the stepped-in run is still on the screen.
bool watching_again(const json& report) {
  const auto screen = screen_of(report);
  return member(report, "mode") == "watching" && member(report, "running") == true &&
         contains(screen, "started as: open --watch self#1") &&
         !contains(screen, "started as: open self#1");
}

void term_cycle(TermWorld& world, TermRun& run, std::uint64_t cycle, Entries& entries) {
  if (!run.started.load()) {
    // Until the terminal is attached nothing is counted. The call that finds it attached also runs
    // phase 0, with d 0.
    if (member(world.term_report(), "attached") != true) return;
    run.started.exchange(true);
    std::lock_guard lock(run.mu);
    run.phase = 0;
    run.at = cycle;
  }
  std::int32_t phase;
  std::uint64_t at;
  {
    // The lock covers only the copy, so the phase can ask pages without holding it. This relies on
    // one caller at a time advancing the run.
    std::lock_guard lock(run.mu);
    phase = run.phase;
    at = run.at;
  }
  const bool companion = world.companion();
  // Phase 26 is the last; later calls do nothing.
  if (phase >= 27) return;
  Phase p{world, entries, cycle - at, companion};
  if (!run_phase(phase, p)) return;
  std::lock_guard lock(run.mu);
  run.phase = phase + 1;
  // The next phase counts its waits from this cycle, not from the start of the run, so a slow
  // phase does not use up the limits of those after it.
  run.at = cycle;
}

}  // namespace selftest
