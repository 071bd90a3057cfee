// The tray's texts and its menu, from the inputs of one build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tray/tray.h"

namespace {

using framework::menu::Item;
using framework::menu::Kind;

// Starts from the empty state for the word and sets only the count, so each case depends on
// nothing but these two values.
helper::HelperState state(std::string word, std::uint32_t working = 0) {
  auto s = helper::HelperState::empty(std::move(word));
  s.working = working;
  return s;
}

// Words listed with `keep_service` both off and on show which lines it changes: "busy" and
// "service" differ, while "starting", "stopped", "signed-out" and "failed" read the same. The last
// row, "Running" with a capital, pins that the match is exact.
TEST(TrayLines, NeedAndStateLines) {
  struct Case {
    std::uint32_t count;
    const char* state;
    std::uint32_t working;
    bool keep_service;
    std::optional<std::string> need;
    const char* line;
  } cases[] = {
      {0, "running", 0, false, std::nullopt, "No agents working on this computer"},
      {1, "running", 1, false, "1 thing needs you", "1 agent working on this computer"},
      {3, "running", 5, true, "3 things need you", "5 agents working on this computer"},
      {0, "starting", 0, false, std::nullopt, "Starting…"},
      {0, "starting", 0, true, std::nullopt, "Starting…"},
      {0, "stopped", 0, false, std::nullopt, "No new agents start on this computer"},
      {0, "stopped", 0, true, std::nullopt, "No new agents start on this computer"},
      {0, "held", 0, false, std::nullopt,
       "Getting your server's helper before agents start on this computer"},
      {0, "busy", 0, true, std::nullopt, "Agents on this computer are run by the background service"},
      {0, "busy", 0, false, std::nullopt, "Another helper runs this computer"},
      {0, "service", 0, true, std::nullopt,
       "Agents on this computer are run by the background service"},
      {0, "service", 0, false, std::nullopt, "Agents can't start on this computer right now"},
      {0, "signed-out", 0, false, std::nullopt, "This computer is not one of your computers yet"},
      {0, "signed-out", 0, true, std::nullopt, "This computer is not one of your computers yet"},
      {0, "failed", 0, false, std::nullopt, "Agents can't start on this computer right now"},
      {0, "failed", 0, true, std::nullopt, "Agents can't start on this computer right now"},
      {0, "Running", 0, false, std::nullopt, "Agents can't start on this computer right now"},
  };
  // The word, and for the state line the flag too, is added to a failure message, since several
  // rows share the same word.
  for (const auto& c : cases) {
    auto [need, line] = tray::lines(c.count, state(c.state, c.working), c.keep_service);
    EXPECT_EQ(need, c.need) << c.state;
    EXPECT_EQ(line, c.line) << c.state << " " << c.keep_service;
  }
}

// `keep_service` is off throughout, so "service" gets the general line about agents that can't
// start. The row with a count of 3 and "stopped" shows that the need count hides the state, and
// the row with 1 that the tooltip keeps "need" for one thing as well.
TEST(TrayLines, TooltipAndTitle) {
  struct Case {
    std::uint32_t count;
    const char* state;
    const char* tooltip;
    std::optional<std::string> title;
  } cases[] = {
      {0, "running", "Ombrel", std::nullopt},
      {1, "running", "Ombrel: 1 need you", "1"},
      {3, "stopped", "Ombrel: 3 need you", "3"},
      {0, "stopped", "Ombrel: No new agents start on this computer", std::nullopt},
      {0, "service", "Ombrel: Agents can't start on this computer right now", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray::face(c.count, state(c.state), false), std::pair(std::string(c.tooltip), c.title))
        << c.count << " " << c.state;
}

// A follow view with only the fields a case names.
struct V {
  follow::View view;
  // The app's build is the one field every case must give, because `build_lines` always opens with
  // it.
  V(std::string app) { view.app = std::move(app); }
  // Each setter assigns, then yields the object itself through the comma, so calls can be chained.
  // The chain ends in a reference to a temporary; that holds because the table row copies it
  // before the statement ends.
  V& running(std::string b) { return view.running = std::move(b), *this; }
  V& would_run(std::string b) { return view.would_run = std::move(b), *this; }
  V& expected(std::string b) { return view.expected = std::move(b), *this; }
  V& note(std::string t) { return view.note = std::move(t), *this; }
  V& advice(std::string t) { return view.advice = std::move(t), *this; }
  V& behind() { return view.behind = true, *this; }
  V& getting() { return view.getting = true, *this; }
};

// The rows set fields in pairs to pin which one wins: running over would_run, advice over note,
// note over getting, and getting over behind. The two advice rows differ by one character, since a
// prefix of 17 characters decides between "update the server" and "get the newest Ombrel".
TEST(TrayLines, BuildLines) {
  struct Case {
    V v;
    std::vector<std::string> lines;
  } cases[] = {
      {V("1.2.3"), {"Ombrel 1.2.3"}},
      {V("a").running("r1").would_run("w1"), {"Ombrel a", "Helper r1"}},
      {V("a").would_run("w1"), {"Ombrel a", "Helper w1"}},
      {V("a").note("n").advice("This app is newer"),  // the 17 characters
       {"Ombrel a", "Your server is older than this app: update the server"}},
      {V("a").advice("This app is newe"),  // 16 of them
       {"Ombrel a", "This app is older than your server serves: get the newest Ombrel"}},
      {V("a").getting().note("A sentence."), {"Ombrel a", "A sentence."}},
      {V("a").behind().getting(), {"Ombrel a", "Getting your server's helper…"}},
      {V("a").expected("e9").behind(), {"Ombrel a", "Your server runs helper e9"}},
      {V("a").behind(), {"Ombrel a", "Your server runs a newer helper"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::build_lines(c.v.view), c.lines);
}

// Holds what the menu test compares for every row. Texts are left out and checked one by one for
// chosen rows.
struct Shown {
  std::string id;
  Kind kind;
  bool enabled;
};

// Flattens the menu to one list, with a submenu's rows straight after the submenu itself. It goes
// one level deep, which is as far as `menu` nests.
std::vector<Shown> shown(const framework::menu::Menu& menu) {
  std::vector<Shown> out;
  for (const auto& item : menu) {
    // `menu` gives a submenu a title but no id, so the title stands in for it. Rows inside get two
    // leading spaces, which is why an inner separator is expected as "  " and an outer one as "".
    out.push_back({item.kind == Kind::Submenu ? item.text : item.id, item.kind, item.enabled});
    for (const auto& inner : item.items)
      out.push_back({"  " + inner.id, inner.kind, inner.enabled});
  }
  return out;
}

// Compares id, kind and enabled for each row in order, and names the first row that differs.
MATCHER_P(Shows, expected, "") {
  auto got = shown(arg);
  // The sizes must agree before the loop below, which reads both lists by the same index. On a
  // mismatch all ids are printed, as the missing row could be anywhere.
  if (got.size() != expected.size()) {
    *result_listener << "has " << got.size() << " items";
    for (auto& g : got) *result_listener << "\n" << g.id;
    return false;
  }
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].id != expected[i].id || got[i].kind != expected[i].kind ||
        got[i].enabled != expected[i].enabled) {
      *result_listener << "item " << i << " is " << got[i].id << " enabled " << got[i].enabled;
      return false;
    }
  return true;
}

// The first menu has only the rows that are there in every state; the second turns on each input
// that adds a row. Together they pin the order and which rows depend on what.
TEST(TrayMenu, ItemsAndWhetherTheyAreEnabled) {
  const Kind I = Kind::Item, S = Kind::Separator, C = Kind::Check, M = Kind::Submenu;
  // No server is chosen, so "stop" and "ombrels" are there but disabled. With no need, service or
  // keep-awake controller, those rows are missing altogether.
  tray::Inputs bare{.helper = state("stopped"), .update_words = "Check for updates",
                    .view = V("1.0").view};
  EXPECT_THAT(tray::menu(bare), Shows(std::vector<Shown>{{"state", I, false},
                                                        {"", S, true},
                                                        {"open", I, true},
                                                        {"stop", I, false},
                                                        {"", S, true},
                                                        {"autostart", C, true},
                                                        {"update", I, true},
                                                        {"server", I, true},
                                                        {"ombrels", I, false},
                                                        {"", S, true},
                                                        {"build0", I, false},
                                                        {"quit", I, true}}));

  // Four inputs add rows to the twelve of `bare`: the count adds "need", the service "run-here",
  // the controller its submenu, and the running helper "build1". The chosen server adds none but
  // enables "stop" and "ombrels".
  tray::Inputs full = bare;
  full.count = 2;
  full.keep_service = true;
  full.server_chosen = true;
  full.autostart = true;
  // An error without `active` means keep-awake does not work here. The title says so, "Off" is
  // disabled and the error row appears, while the choices stay enabled.
  full.caffeine = vsl_caffeine::Status{.error = "no screen saver"};
  full.view.running = "h1";
  auto menu = tray::menu(full);
  EXPECT_THAT(menu, Shows(std::vector<Shown>{{"need", I, true},
                                             {"state", I, false},
                                             {"", S, true},
                                             {"open", I, true},
                                             {"stop", I, true},
                                             {"run-here", I, true},
                                             {"Caffeine: not available here", M, true},
                                             {"  caffeine-on", I, true},
                                             {"  caffeine-on-15", I, true},
                                             {"  caffeine-on-60", I, true},
                                             {"  caffeine-on-120", I, true},
                                             {"  ", S, true},
                                             {"  caffeine-off", I, false},
                                             {"  caffeine-error", I, false},
                                             {"", S, true},
                                             {"autostart", C, true},
                                             {"update", I, true},
                                             {"server", I, true},
                                             {"ombrels", I, true},
                                             {"", S, true},
                                             {"build0", I, false},
                                             {"build1", I, false},
                                             {"quit", I, true}}));
  // These indexes count top-level rows only, unlike the flattened list above: need, state,
  // separator, open, stop and run-here are 0 to 5, the submenu is 6, its following separator 7 and
  // "autostart" 8.
  EXPECT_EQ(menu[0].text, "2 things need you");
  EXPECT_EQ(menu[3].text, "Open Ombrel");
  EXPECT_EQ(menu[6].items[0].text, "Until turned off");
  EXPECT_EQ(menu[6].items[3].text, "For 2 hours");
  // The system's words stay out of the menu.
  EXPECT_EQ(menu[6].items[6].text, "Keeping this computer awake is not available here");
  EXPECT_TRUE(menu[8].checked);
  EXPECT_EQ(menu.back().text, "Quit Ombrel");
  for (const auto& item : menu) EXPECT_TRUE(item.accelerator.empty()) << item.id;

  // 900 seconds are shown as 15 minutes. With no error set the submenu has four choices, a
  // separator and "Off", six rows in all, so "Off" is at index 5 and an error row would be at 6.
  full.caffeine = vsl_caffeine::Status{.active = true, .remaining_s = 900, .label = "15m"};
  menu = tray::menu(full);
  EXPECT_EQ(menu[6].text, "Caffeine: on, 15 min left");
  EXPECT_TRUE(menu[6].items[5].enabled);  // Off
  EXPECT_EQ(menu[6].items.size(), 6u);    // no error line

  // A switch file that cannot be written leaves keep-awake working.
  full.caffeine->error = "shared switch /h/switch: Permission denied";
  // Compared with the first error, the title must not change now: `active` is still set, so only
  // the row at the end reports the problem.
  menu = tray::menu(full);
  EXPECT_EQ(menu[6].text, "Caffeine: on, 15 min left");
  EXPECT_EQ(menu[6].items[6].text,
            "The terminal tools cannot see keep-awake: its switch file could not be written");
}

// None for 0 means there is nothing to ask. One and two agents are both checked because the ending
// changes from "its turn" to "their turn".
TEST(TrayQuit, TheQuestionForWorkingAgents) {
  EXPECT_FALSE(tray::quit_question(0));
  EXPECT_EQ(tray::quit_question(1),
            std::pair(std::string("Quit Ombrel?"),
                      std::string("No new agents will start on this computer until you open it "
                                  "again. The 1 working now will finish its turn.")));
  EXPECT_EQ(tray::quit_question(2)->second,
            "No new agents will start on this computer until you open it again. The 2 working now "
            "will finish their turn.");
}

}  // namespace
