// The card terminal's page commands through the app's dispatcher, from the
// real view labels, while no program runs: who may call, refusal texts,
// clamps and what term_attach replays.
#include <gtest/gtest.h>

#include "front/front.h"
#include "helper/keeper.h"
#include "helper/tests/support.h"
#include "support.h"
#include "card_term/slot.h"
#include "card_term/view.h"

namespace {

using namespace term_test;

// Each test gets its own app and place, but the card slot is global to the process. TearDown
// therefore closes the card, or the next test would start with this one's card still shown.
struct CommandsTest : ::testing::Test {
  helper_test::Place place;
  Pages pages;
  void SetUp() override {
    pages.app = make_app(place.root / "app");
    // A server whose helper the app runs no program for: every start fails.
    pages.app->keeper.set(helper::Keeper::service(place.home, place.log, {}));
  }
  void TearDown() override { card_term::close(pages.app, "the test ended"); }
  // A failed ASSERT_TRUE returns from this helper only; the calling test goes on without its card.
  void show(const std::string& card = "web#42") {
    auto a = pages.call(kServerPage, "card_term_show",
                        {{"card", card}, {"area", rect(0, 0, 800, 600)}, {"clip", rect(0, 40, 800, 560)}});
    ASSERT_TRUE(a.ok) << a.value;
  }
};

const char* kOnlyTerm = "Only the card terminal's own page may ask this.";

// Runs every command in the table as each of five wrong callers and expects one and the same
// refusal, then checks the two commands that answer without an error whoever asks.
TEST_F(CommandsTest, OnlyTheCardTerminalsOwnPageDrivesIt) {
  // With a card shown, a wrong caller cannot be turned away merely because no card is open.
  show();
  // The arguments are well formed because some are read before the caller is checked: the bad
  // mouse kind at the end of this test gets its own refusal even from a wrong page.
  struct Case {
    std::string command;
    json args;
  } cases[] = {
      {"term_attach", {{"frames", pages.channel().first}, {"msgs", pages.channel().first}}},
      {"term_resize", {{"cols", 80}, {"rows", 24}}},
      {"term_cell_px", {{"w", 8}, {"h", 16}}},
      {"term_write", {{"data", "x"}}},
      {"term_paste", {{"text", "x"}}},
      {"term_paste", json::object()},
      {"term_mouse", {{"ev", {{"kind", "press"}, {"col", 1}, {"row", 1}}}}},
      {"term_scroll", {{"delta", 1}}},
      {"term_select", {{"op", "word"}, {"col", 1}, {"row", 1}, {"right", false}}},
      {"term_copy", json::object()},
      {"term_link", {{"col", 1}, {"row", 1}, {"live", true}}},
      {"term_redraw", json::object()},
      {"term_step_in", json::object()},
      {"term_leave", json::object()},
  };
  // The last two entries use the card terminal's view label and are refused all the same, so the
  // label alone does not admit a caller.
  const desktop_main::Caller others[] = {
      kDrawerTerm, kScreens, kServerPage,
      {"main", "card-term", kServer + "/term.html"},  // not the app's own page
      {"extra", "card-term", "app://localhost/term.html"},
  };
  for (const auto& caller : others) {
    for (const auto& c : cases)
      EXPECT_EQ(pages.refusal(caller, c.command, c.args), kOnlyTerm) << caller.webview << " " << c.command;
    // These two never answer an error.
    EXPECT_EQ(pages.call(caller, "term_focus", {{"on", true}}).value, json());
    // Only the absence of an error is checked here; the answer does not tell whether the
    // acknowledgement was counted.
    EXPECT_TRUE(pages.call(caller, "term_ack", {{"seq", 1}}).ok);
  }
  // The kind of a mouse report is read before the caller is checked.
  EXPECT_EQ(pages.refusal(kDrawerTerm, "term_mouse", {{"ev", {{"kind", "drag"}, {"col", 1}, {"row", 1}}}}),
            "Not a mouse report.");
}

// The mouse rows show the order of the checks. With a card that is only watched, "press" stops at
// the step-in rule, while the wheel kinds pass it and stop at the absent pane. "drag" is refused
// as a kind, and a "move" without `col` fails while the arguments are read.
TEST_F(CommandsTest, RefusalsNameWhatIsMissing) {
  auto mouse = [](const char* kind) { return json{{"ev", {{"kind", kind}, {"col", 1}, {"row", 2}}}}; };
  // `card` says whether a card is shown before the call. An empty `want` means the call is not
  // refused, as with stepping in or leaving when no card is open.
  struct Case {
    bool card;
    std::string command;
    json args;
    std::string want;
  } cases[] = {
      {false, "term_write", {{"data", "x"}}, "No card terminal is open."},
      {false, "term_redraw", json::object(), "No card terminal is open."},
      {false, "term_resize", {{"cols", 80}, {"rows", 24}}, "No card terminal is open."},
      {false, "term_attach", {{"frames", "__CHANNEL__:1"}, {"msgs", "__CHANNEL__:2"}}, "No card terminal is open."},
      {false, "term_step_in", json::object(), ""},
      {false, "term_leave", json::object(), ""},
      {true, "term_write", {{"data", "x"}}, "Step in first: watching sends nothing to the agent."},
      {true, "term_paste", {{"text", "x"}}, "Step in first: watching sends nothing to the agent."},
      {true, "term_select", {{"op", "x"}, {"col", 1}, {"row", 1}, {"right", true}},
       "Step in first: watching sends nothing to the agent."},
      {true, "term_copy", json::object(), "Step in first: watching sends nothing to the agent."},
      {true, "term_mouse", mouse("press"), "Step in first: watching sends nothing to the agent."},
      {true, "term_mouse", mouse("wheelup"), "The terminal has ended."},
      {true, "term_mouse", mouse("wheeldown"), "The terminal has ended."},
      {true, "term_mouse", mouse("drag"), "Not a mouse report."},
      {true, "term_redraw", json::object(), "The terminal has ended."},
      {true, "term_scroll", {{"delta", -50000}}, "The terminal has ended."},
      {true, "term_link", {{"col", 1}, {"row", 1}, {"live", false}}, "The terminal has ended."},
      {true, "term_mouse", {{"ev", {{"kind", "move"}, {"row", 2}}}},
       "invalid args `ev` for command `term_mouse`: missing field `col`"},
  };
  for (const auto& c : cases) {
    // Closing first makes the rows independent of their order: a row without a card must not find
    // the one shown by the row before it.
    card_term::close(pages.app, "the next case");
    // The results are dropped because the term_attach row names its channels by fixed text.
    pages.channel(), pages.channel();
    if (c.card) show();
    // No row gives a size while a card is shown, so no pane is started; that is why the rows that
    // get past the mode check end in "The terminal has ended."
    EXPECT_EQ(pages.refusal(kCardTerm, c.command, c.args), c.want) << c.command << " " << c.args;
  }
}

// Follows one app through a chain of states, so the order matters: later steps rely on the card,
// the keeper and the list of other servers left by earlier ones.
TEST_F(CommandsTest, TheCardPageShowsAndHides) {
  auto args = [](json card, json area, json clip) {
    return json{{"card", card}, {"area", area}, {"clip", clip}};
  };
  const json ok = rect(0, 0, 100, 100);
  const char* only = "Only the card page in Ombrel's window may ask this.";
  EXPECT_EQ(pages.refusal(kCardTerm, "card_term_show", args("web#1", ok, ok)), only);
  // The main web view's check is the page check: a page of a server the app holds.
  const char* not_held = "Only your Ombrel's own page may ask this.";
  EXPECT_EQ(pages.refusal(kScreens, "card_term_show", args("web#1", ok, ok)), not_held);
  EXPECT_EQ(pages.refusal({"main", "main", "https://other.example/"}, "card_term_show", args("web#1", ok, ok)),
            not_held);
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web", ok, ok)), "That is not a card.");
  // The bad rectangle is the area here and the clip in the next call; the same text for both shows
  // that each is checked.
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#1", rect(0, 0, -1, 5), ok)),
            "That is not a place on the page.");
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#1", ok, rect(0, 100000, 5, 5))),
            "That is not a place on the page.");
  // None of the refused calls above may leave a card behind.
  EXPECT_FALSE(card_term::shown_card());

  pages.app->quitting = true;
  // While the app quits, the request is answered without an error but shows nothing, so the page
  // sees no failure.
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#1", ok, ok)), "");
  EXPECT_FALSE(card_term::shown_card());
  pages.app->quitting = false;

  // The reference is normalised before it is stored: " WEB#1 " loses its spaces and becomes
  // "web#1".
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args(" WEB#1 ", ok, ok)), "");
  EXPECT_EQ(card_term::shown_card(), std::pair(std::string("web#1"), kServer));
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_hide"), "");
  EXPECT_FALSE(card_term::shown_card());
  // Hiding with nothing shown is not an error.
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_hide"), "");

  // A server the app runs no helper for: the old card is closed all the same.
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#1", ok, ok)), "");
  pages.app->keeper.set(std::nullopt);
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#2", ok, ok)),
            "The helper is not run by this app.");
  // An empty slot proves two things: web#1 was closed, and the refused web#2 did not take its
  // place.
  EXPECT_FALSE(card_term::shown_card());

  // A page of another held server shows its own card.
  const std::string other = "https://other.example";
  // This origin was refused as not held earlier in the test; adding it to the list is what lets
  // its page show a card below.
  pages.app->others.with([&](std::vector<app::Other>& all) {
    all.push_back(app::Other{.file = std::nullopt, .origin = other, .name = "Other",
                             .keeper = helper::Keeper::service(place.home, place.log, {})});
  });
  EXPECT_EQ(pages.refusal({"main", "main", other + "/cards"}, "card_term_show", args("web#3", ok, ok)), "");
  // The stored origin has no path, although the page asking was at /cards.
  EXPECT_EQ(card_term::shown_card(), std::pair(std::string("web#3"), other));
  // With the background service keeping the helpers, the app needs no keeper of its own.
  front::BY_SERVICE = true;
  // The app's own keeper is still unset from the web#2 step, so only the flag lets this call
  // succeed.
  EXPECT_EQ(pages.refusal(kServerPage, "card_term_show", args("web#4", ok, ok)), "");
  EXPECT_EQ(card_term::shown_card(), std::pair(std::string("web#4"), kServer));
  // The flag is global and must be put back for later tests. The checks above are EXPECTs, which
  // do not return on failure, so this line is still reached.
  front::BY_SERVICE = false;
}

TEST_F(CommandsTest, AttachAnswersTheSizeAndReplaysTheState) {
  show();
  auto [frames, frames_rec] = pages.channel();
  auto [msgs, msgs_rec] = pages.channel();
  auto a = pages.call(kCardTerm, "term_attach", {{"frames", frames}, {"msgs", msgs}});
  ASSERT_TRUE(a.ok) << a.value;
  // Zero columns and rows stand for a size not yet given; the slot's size is empty until the first
  // term_resize.
  EXPECT_EQ(a.value, (json{{"card", "web#42"}, {"mode", "watching"}, {"cols", 0}, {"rows", 0}}));
  EXPECT_EQ(msgs_rec->all(),
            (std::vector<json>{{{"t", "mode"}, {"mode", "watching"}, {"card", "web#42"}},
                               {{"t", "clip"}, {"area", rect(0, 0, 800, 600)}, {"clip", rect(0, 40, 800, 560)}}}));

  // The first size is clamped and starts the watch, which fails here at once.
  EXPECT_EQ(pages.refusal(kCardTerm, "term_resize", {{"cols", 3}, {"rows", 1000}}), "");
  // The code is null because no program ran to give one.
  const json failed = {{"t", "exit"}, {"code", nullptr},
                       {"why", "This Ombrel's helper is still starting on this computer. Try again in a moment."}};
  // The two replayed messages are already recorded, so back() has an element from the first poll
  // on.
  ASSERT_TRUE(helper_test::eventually([&] { return msgs_rec->all().back() == failed; }));
  {
    // The lock ends with this block; held any longer, it would block the next command, which needs
    // the slot too.
    std::lock_guard lock(card_term::CARD.mu);
    // 3 columns are raised to 10 and 1000 rows cut to 300.
    EXPECT_EQ(card_term::CARD.slot.size, card_term::Size(10, 300));
  }
  EXPECT_EQ(pages.refusal(kCardTerm, "term_cell_px", {{"w", 0}, {"h", 500}}), "The terminal has ended.");
  {
    std::lock_guard lock(card_term::CARD.mu);
    // The call was refused for want of a pane, yet its clamped values were stored: 0 became 1 and
    // 500 became 400.
    EXPECT_EQ(card_term::CARD.slot.cell_px, card_term::Size(1, 400));
  }
  // A later size is stored though no program runs.
  EXPECT_EQ(pages.refusal(kCardTerm, "term_resize", {{"cols", 501}, {"rows", 0}}), "The terminal has ended.");

  // A new pair of channels replaces the old and replays the exit last.
  auto [msgs2, msgs2_rec] = pages.channel();
  a = pages.call(kCardTerm, "term_attach", {{"frames", pages.channel().first}, {"msgs", msgs2}});
  // These are the other ends of the size clamp: 501 columns are cut to 500 and 0 rows raised to 4.
  EXPECT_EQ(a.value, (json{{"card", "web#42"}, {"mode", "watching"}, {"cols", 500}, {"rows", 4}}));
  auto replay = msgs2_rec->all();
  // An ASSERT, since the indexing below needs all three elements. No title was set, so none is
  // replayed between the mode and the clip.
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(replay[0]["t"], "mode");
  EXPECT_EQ(replay[1]["t"], "clip");
  EXPECT_EQ(replay[2], failed);
}

// No card is shown at any point, so these answers do not depend on one. The drawer's rows are
// refused for their link, which means the caller was accepted; the other two carry a web link and
// are refused for the caller. A bare "mailto:" is refused although mail links are allowed.
TEST_F(CommandsTest, LinksOpenFromEitherTerminalViewWithoutACard) {
  struct Case {
    desktop_main::Caller caller;
    std::string url;
    std::string want;
  } cases[] = {
      {kDrawerTerm, "file:///etc/passwd", "Only web, mail and Ombrel links open from a terminal."},
      {kDrawerTerm, "javascript:alert(1)", "Only web, mail and Ombrel links open from a terminal."},
      {kDrawerTerm, "mailto:", "Only web, mail and Ombrel links open from a terminal."},
      {kServerPage, "https://a.example/", "Only Ombrel's own terminal pages may ask this."},
      {{"main", "drawer-term", kServer + "/term.html"}, "https://a.example/",
       "Only Ombrel's own terminal pages may ask this."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages.refusal(c.caller, "term_open_link", {{"url", c.url}}), c.want) << c.url;
}

}  // namespace
