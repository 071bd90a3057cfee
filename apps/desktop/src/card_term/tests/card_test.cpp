// The card terminal running the fake helper's `open` in a real pane:
// watching, the end of a watch with its why and the growing restart pauses
// on a manual clock, stepping in and leaving, stale generations, and
// showing the same card or another.
#include <span>

#include <gtest/gtest.h>

#include "frame_reader.h"

#include "clip/clip.h"
#include "helper/keeper.h"
#include "helper/tests/support.h"
#include "support.h"
#include "card_term/commands.h"
#include "card_term/report.h"
#include "card_term/run.h"
#include "card_term/slot.h"
#include "card_term/view.h"

namespace {

using namespace term_test;
using namespace std::chrono_literals;
using helper_test::eventually;

// The watch's restart threads sleep on it; it outlives every card.
base::ManualClock& restart_clock() {
  static base::ManualClock clock;
  return clock;
}

struct CardTest : ::testing::Test {
  helper_test::Place place;
  base::ManualClock keeper_clock;
  helper_test::Events events;
  std::optional<helper::Keeper> keeper;
  Pages pages;
  std::shared_ptr<Recorded> frames, msgs;
  fs::path end_file;

  void SetUp() override {
    end_file = place.root / "end-the-watch";
    place.set_scenario({{"open",
                         {{"tick_ms", 20},
                          {"end_on", end_file.string()},
                          {"say", "the agent stopped: out of tokens"},
                          {"status", 1}}}});
    keeper = helper::Keeper::make(place.home, place.shipped(), place.log, events.sink(),
                                  place.from_bundle(), keeper_clock);
    keeper->set_env(place.env());
    keeper->start();
    ASSERT_TRUE(eventually([&] { return keeper->program().has_value(); }));
    pages.app = make_app(place.root / "app");
    pages.app->keeper.set(*keeper);
    card_term::use_clock(restart_clock());
  }
  void TearDown() override {
    card_term::close(pages.app, "the test ended");
    helper_test::finish(*keeper, keeper_clock);
  }

  void show(const std::string& card, json clip = rect(0, 40, 800, 560)) {
    auto a = pages.call(kServerPage, "card_term_show",
                        {{"card", card}, {"area", rect(0, 0, 800, 600)}, {"clip", clip}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  void attach() {
    auto [f, frec] = pages.channel();
    auto [m, mrec] = pages.channel();
    frames = frec;
    msgs = mrec;
    ASSERT_TRUE(pages.call(kCardTerm, "term_attach", {{"frames", f}, {"msgs", m}}).ok);
  }
  std::string screen() {
    card_term::PaneRef pane;
    {
      std::lock_guard lock(card_term::CARD.mu);
      if (card_term::CARD.slot.card) pane = card_term::CARD.slot.card->pane;
    }
    return pane ? pane->screen_text() : "";
  }
  bool screen_has(const std::string& text) {
    return eventually([&] { return screen().find(text) != std::string::npos; });
  }
  std::uint64_t gen() {
    std::lock_guard lock(card_term::CARD.mu);
    return card_term::CARD.slot.card->gen;
  }
  std::vector<json> sent(const std::string& t) {
    std::vector<json> out;
    for (auto& m : msgs->all())
      if (m["t"] == t) out.push_back(m);
    return out;
  }
  void start_watch() {
    show("web#42");
    attach();
    ASSERT_TRUE(pages.call(kCardTerm, "term_resize", {{"cols", 80}, {"rows", 24}}).ok);
    ASSERT_TRUE(screen_has("started as: open --watch web#42"));
  }
};

TEST_F(CardTest, AWatchThatEndsSaysWhyAndRestartsAfterGrowingPauses) {
  start_watch();
  ASSERT_TRUE(eventually([&] { return frames->frame_count() > 0; }));
  EXPECT_GT(card_term::SENT.load(), 0u);

  helper_test::write_text(end_file, "");
  ASSERT_TRUE(eventually([&] { return !sent("exit").empty(); }));
  EXPECT_EQ(sent("exit")[0],
            (json{{"t", "exit"}, {"code", 1}, {"why", "the agent stopped: out of tokens"}}));
  EXPECT_NE(helper_test::read_text(pages.app->log_file()).find("term: web#42: watching ended (1): the agent stopped: out of tokens"),
            std::string::npos)
      << helper_test::read_text(pages.app->log_file());

  // Every later watch ends at its first tick; each ending waits longer.
  for (auto pause : {5s, 10s, 20s, 30s, 30s}) {
    ASSERT_TRUE(eventually([&] { return helper_test::waits_for(restart_clock(), pause); })) << pause.count();
    const auto modes = sent("mode").size();
    helper_test::step(restart_clock(), pause);
    ASSERT_TRUE(eventually([&] { return sent("mode").size() == modes + 1; }));
    EXPECT_EQ(sent("mode").back(), (json{{"t", "mode"}, {"mode", "watching"}, {"card", "web#42"}}));
  }
  std::lock_guard lock(card_term::CARD.mu);
  EXPECT_EQ(card_term::CARD.slot.retries, 5u);
}

// What the self-test reads of the card: attached once its page is, the mode,
// whether the helper runs, and the screen; no window gives no view parts.
TEST_F(CardTest, TheReportFollowsTheCardThroughItsModes) {
  auto r = card_term::report(*pages.app);
  EXPECT_EQ(r, (json{{"attached", false}, {"card", nullptr}, {"cut", nullptr}, {"mode", nullptr}, {"running", false},
                     {"scale", nullptr}, {"screen", nullptr}, {"sent", card_term::SENT.load()}, {"view", nullptr}}));
  show("Web#42");
  r = card_term::report(*pages.app);
  EXPECT_EQ(r["card"], "web#42");
  EXPECT_EQ(r["attached"], false);
  EXPECT_EQ(r["mode"], "watching");
  EXPECT_EQ(r["running"], false);
  attach();
  ASSERT_TRUE(pages.call(kCardTerm, "term_resize", {{"cols", 80}, {"rows", 24}}).ok);
  ASSERT_TRUE(eventually([&] {
    r = card_term::report(*pages.app);
    return r["screen"].is_string() && r["screen"].get<std::string>().find("tick ") != std::string::npos;
  })) << r;
  EXPECT_EQ(r["attached"], true);
  EXPECT_EQ(r["running"], true);
  EXPECT_NE(r["screen"].get<std::string>().find("started as: open --watch web#42"), std::string::npos);
  ASSERT_TRUE(r["sent"].is_number_unsigned());
  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  ASSERT_TRUE(screen_has("started as: open web#42"));
  r = card_term::report(*pages.app);
  EXPECT_EQ(r["mode"], "in");
  EXPECT_EQ(r["running"], true);
  card_term::close(pages.app, "the test took it away");
  r = card_term::report(*pages.app);
  EXPECT_EQ(r["card"], nullptr);
  EXPECT_EQ(r["attached"], false);
}

TEST_F(CardTest, SteppingInAndLeavingSwitchTheRun) {
  start_watch();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "no\r"}}),
            "Step in first: watching sends nothing to the agent.");
  // Wheel events, redraws, scrolling and links work while watching.
  EXPECT_TRUE(pages.call(kCardTerm, "term_mouse", {{"ev", {{"kind", "wheelup"}, {"col", 1}, {"row", 1}}}}).ok);
  EXPECT_EQ(pages.refusal(kCardTerm, "term_redraw"), "");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_scroll", {{"delta", -50000}}), "");
  EXPECT_EQ(pages.call(kCardTerm, "term_link", {{"col", 0}, {"row", 0}, {"live", true}}).value, json());

  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  EXPECT_EQ(sent("mode").back(), (json{{"t", "mode"}, {"mode", "in"}, {"card", "web#42"}}));
  ASSERT_TRUE(screen_has("started as: open web#42"));
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "hello\r"}}), "");
  ASSERT_TRUE(screen_has("typed: hello"));
  EXPECT_EQ(pages.call(kCardTerm, "term_copy").value, false);  // nothing selected

  // A selection goes to the clipboard, whose answer is the command's.
  clip::install([](std::function<base::Status()>, std::function<void(base::Status)> done) {
    done(base::fail("The clipboard is held by the test."));
  });
  EXPECT_EQ(pages.refusal(kCardTerm, "term_select", {{"op", "line"}, {"col", 0}, {"row", 0}, {"right", false}}), "");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_copy"), "The clipboard is held by the test.");
  // A paste from a clipboard that cannot be read says why.
  EXPECT_EQ(pages.refusal(kCardTerm, "term_paste"), "The clipboard is held by the test.");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_paste", {{"primary", true}}), "The clipboard is held by the test.");
  // So does a program's copy, while stepped in.
  card_term::sink(pages.app, gen())(vsl_term::pane::out::Clip{"copied"});
  EXPECT_TRUE(eventually([&] {
    return helper_test::read_text(pages.app->log_file()).find(
               "term: a program's copy: The clipboard is held by the test.") != std::string::npos;
  }));
  clip::install({});

  EXPECT_EQ(pages.refusal(kCardTerm, "term_leave"), "");
  EXPECT_EQ(sent("mode").back(), (json{{"t", "mode"}, {"mode", "watching"}, {"card", "web#42"}}));
  ASSERT_TRUE(screen_has("started as: open --watch web#42"));
  // Leaving while watching a running program does nothing.
  const auto g = gen();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_leave"), "");
  EXPECT_EQ(gen(), g);

  // A stepped-in program that ends goes back to watching without an exit message.
  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  ASSERT_TRUE(screen_has("started as: open web#42"));
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "quit\r"}}), "");
  ASSERT_TRUE(eventually([&] { return sent("mode").back()["mode"] == "watching"; }));
  ASSERT_TRUE(screen_has("started as: open --watch web#42"));
  EXPECT_TRUE(sent("exit").empty());
  // Each run is the helper's `open`, with --watch while watching.
  std::vector<json> runs;
  for (auto& s : place.starts())
    if (s["argv"][0] == "open") runs.push_back(s["argv"]);
  const json watch = {"open", "--watch", "web#42"}, in = {"open", "web#42"};
  EXPECT_EQ(runs, (std::vector<json>{watch, in, watch, in, watch}));
}

// A card opened and stepped into at once: the program waits for the page's
// first size, and what is typed meanwhile waits for the program, in order,
// up to its bound; a switch back to watching forgets it.
// A frame the page's channel refuses carries changes the page never sees:
// the pane is asked for a whole frame, again while those are refused too,
// and once the page reads again it shows exactly the pane's screen.
TEST_F(CardTest, APageThatStopsReadingShowsThePanesScreenOnceItReadsAgain) {
  show("web#42");
  attach();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  ASSERT_TRUE(pages.call(kCardTerm, "term_resize", {{"cols", 80}, {"rows", 24}}).ok);
  ASSERT_TRUE(screen_has("started as: open web#42"));
  auto painted = [&] {
    std::lock_guard lock(frames->mu);
    frame_reader::Canvas canvas;
    for (const auto& f : frames->frames) {
      auto read =
          frame_reader::read(std::span(reinterpret_cast<const std::uint8_t*>(f.data()), f.size()));
      EXPECT_TRUE(read.has_value()) << read.error();
      if (read) canvas.apply(*read);
    }
    return canvas.text();
  };
  ASSERT_TRUE(
      eventually([&] { return painted().find("started as: open web#42") != std::string::npos; }));

  frames->refuse(true);
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "unseen\r"}}), "");
  ASSERT_TRUE(screen_has("typed: unseen"));
  ASSERT_TRUE(eventually([&] { return frames->refused_count() >= 2; }));
  frames->refuse(false);
  ASSERT_TRUE(eventually([&] { return painted() == screen(); })) << painted() << "\n---\n"
                                                                  << screen();
  EXPECT_NE(painted().find("typed: unseen"), std::string::npos);
}

TEST_F(CardTest, KeysTypedBeforeTheSteppedInProgramIsUpReachItInOrder) {
  show("web#42");
  attach();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "ear"}}), "");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "ly\r"}}), "");
  const std::string room(card_term::kEarlyLimit - 5, 'x');
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", room + "!"}}), card_term::kEarlyFull);
  ASSERT_TRUE(pages.call(kCardTerm, "term_resize", {{"cols", 80}, {"rows", 24}}).ok);
  ASSERT_TRUE(screen_has("started as: open web#42"));
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "later\r"}}), "");
  ASSERT_TRUE(screen_has("typed: early"));
  ASSERT_TRUE(screen_has("typed: later"));
  EXPECT_LT(screen().find("typed: early"), screen().find("typed: later"));

  EXPECT_EQ(pages.refusal(kCardTerm, "term_leave"), "");
  ASSERT_TRUE(screen_has("started as: open --watch web#42"));
  {
    std::lock_guard lock(card_term::CARD.mu);
    EXPECT_EQ(card_term::CARD.slot.card->early, "");
  }
}

TEST_F(CardTest, EventsOfAStaleGenerationAreDropped) {
  start_watch();
  const auto old = gen();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_step_in"), "");
  ASSERT_TRUE(screen_has("started as: open web#42"));
  const auto before = msgs->all().size();
  const auto restarts = restart_clock().waiting().size();
  auto stale = card_term::sink(pages.app, old);
  stale(vsl_term::pane::out::Title{"stale"});
  stale(vsl_term::pane::out::Bell{});
  stale(vsl_term::pane::out::Exit{1});
  EXPECT_EQ(msgs->all().size(), before);
  EXPECT_EQ(restart_clock().waiting().size(), restarts);
  {
    std::lock_guard lock(card_term::CARD.mu);
    EXPECT_EQ(card_term::CARD.slot.card->title, "");
    EXPECT_FALSE(card_term::CARD.slot.card->exit);
    EXPECT_TRUE(card_term::CARD.slot.card->pane);
  }
  // The current generation's title is kept and replayed on the next attach,
  // after the mode and before the clip.
  card_term::sink(pages.app, gen())(vsl_term::pane::out::Title{"agent at work"});
  EXPECT_EQ(msgs->all().back(), (json{{"t", "title"}, {"title", "agent at work"}}));
  auto old_frames = frames;
  attach();
  auto replay = msgs->all();
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(replay[0], (json{{"t", "mode"}, {"mode", "in"}, {"card", "web#42"}}));
  EXPECT_EQ(replay[1], (json{{"t", "title"}, {"title", "agent at work"}}));
  EXPECT_EQ(replay[2]["t"], "clip");
  // The redraw after attaching reaches the new frames channel, and so does
  // what the program writes next; the old channel gets nothing more.
  ASSERT_TRUE(eventually([&] { return frames->frame_count() > 0; }));
  const auto old_count = old_frames->frame_count();
  const auto drawn = frames->frame_count();
  EXPECT_EQ(pages.refusal(kCardTerm, "term_write", {{"data", "more\r"}}), "");
  ASSERT_TRUE(screen_has("typed: more"));
  ASSERT_TRUE(eventually([&] { return frames->frame_count() > drawn; }));
  EXPECT_EQ(old_frames->frame_count(), old_count);
}

TEST_F(CardTest, TheSameCardMovesAnotherStartsOver) {
  start_watch();
  const auto g = gen();
  show("web#42", rect(10, 50, 700, 500));
  EXPECT_EQ(gen(), g);
  EXPECT_EQ(sent("clip").back(), (json{{"t", "clip"}, {"area", rect(0, 0, 800, 600)}, {"clip", rect(10, 50, 700, 500)}}));
  // A clip too low to see sends no clip message.
  const auto clips = sent("clip").size();
  show("web#42", rect(10, 50, 700, 0.5));
  EXPECT_EQ(sent("clip").size(), clips);
  EXPECT_TRUE(pages.call(kCardTerm, "term_redraw").ok);

  show("api#7");
  EXPECT_NE(helper_test::read_text(pages.app->log_file()).find("term: web#42: closed (another card)"), std::string::npos);
  EXPECT_NE(helper_test::read_text(pages.app->log_file()).find("term: api#7: watching"), std::string::npos);
  EXPECT_EQ(card_term::shown_card()->first, "api#7");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_redraw"), "The terminal has ended.");  // waits for its size
  std::lock_guard lock(card_term::CARD.mu);
  EXPECT_FALSE(card_term::CARD.slot.size);
  EXPECT_FALSE(card_term::CARD.slot.stepped_in);
}

}  // namespace
