// The card engine on a recording surface, driven by a hand-moved instant.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "recording_surface.h"

namespace toast::engine {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSurface;

// The count sits behind a shared pointer, so callbacks handed to the engine keep it alive and
// every copy of a Counter reports the same number.
struct Counter {
  std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
  note::Callback callback() const {
    // Captures the shared pointer rather than `this`, so a callback that runs late does not depend
    // on the Counter itself.
    auto c = n;
    return std::make_shared<const std::function<void()>>([c] { ++*c; });
  }
  // Callbacks run on threads of their own; wait for the count to arrive.
  int settled(int want) const {
    // Gives up after 500 waits of at least 2 ms, roughly a second. The caller then compares
    // whatever was reached, so a missing callback fails the test instead of hanging it.
    for (int i = 0; i < 500 && n->load() < want; ++i) std::this_thread::sleep_for(2ms);
    return n->load();
  }
};

note::Note make(std::string id, note::Kind kind = note::Kind::Info, int actions = 0) {
  note::Note n;
  n.id = std::move(id);
  n.title = "Title";
  n.kind = kind;
  // The actions carry no callback; a test that needs one fills in `run` itself.
  for (int i = 0; i < actions; ++i) n.actions.push_back({"Go", nullptr});
  return n;
}

// Engine calls take the current time as an argument, so the tests reach deadlines and finished
// animations by adding offsets to this instant instead of sleeping.
const Instant T0 = Instant{} + 1h;

TEST(EngineOps, PostChoosesSoundAndTracksArrival) {
  struct Case {
    note::Kind kind;
    int actions;
    bool silent;
    std::optional<std::uint8_t> sound;
  } cases[] = {{note::Kind::Info, 1, false, 2}, {note::Kind::Error, 0, false, 1},
               {note::Kind::Success, 0, false, 0}, {note::Kind::Warn, 0, false, 2},
               {note::Kind::Info, 0, true, std::nullopt}};
  for (const auto& c : cases) {
    // A fresh engine for each case keeps the reused id "a" from being treated as a replacement.
    Engine e;
    auto n = make("a", c.kind, c.actions);
    n.silent = c.silent;
    auto out = e.post(std::move(n), T0);
    EXPECT_TRUE(out.posted);
    EXPECT_EQ(out.sound, c.sound);
    // The condition asks whether a sound is present, not whether it is non-zero: Success expects
    // sound 0 and still volume 0.6, while the silent card expects none and volume 0.
    EXPECT_EQ(out.volume, c.sound ? 0.6 : 0);
  }
  Engine e;
  note::Options quiet;
  quiet.sound = false;
  e.set_options(quiet);
  EXPECT_EQ(e.post(make("a"), T0).sound, std::nullopt);
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.arrival; }), 2);
  e.post(make("b"), T0);
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.arrival; }), 2);
  // Turning cards off has two effects checked here: the cards already up are removed at once, and
  // later posts are refused.
  quiet.enabled = false;
  e.set_options(quiet);
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.stack.cards.size(); }), 0u);
  EXPECT_FALSE(e.post(make("c"), T0).posted);
}

TEST(EngineOps, ConfettiDismissCloseAndConfigure) {
  Engine e;
  note::Options party;
  party.confetti = true;
  e.set_options(party);
  e.post(make("s", note::Kind::Success), T0);
  // Posting the same id again replaces the card and must not queue a second burst.
  e.post(make("s", note::Kind::Success), T0);
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.confetti.size(); }), 1u);

  Counter dismissed;
  // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
  // of "client" is one.
  for (const char* id : {"", "\x01" "client", "own"}) {
    auto n = make(id);
    n.on_dismiss = dismissed.callback();
    e.post(std::move(n), T0);
  }
  EXPECT_TRUE(e.dismiss_own());
  // Only two of the three callbacks may run: those of the cards with the empty id and "own". The
  // earlier card "s" has no callback and so adds nothing.
  EXPECT_EQ(dismissed.settled(2), 2);
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.stack.cards.size(); }), 1u);  // the client's card stays
  EXPECT_TRUE(e.close_prefix("\x01"));
  EXPECT_FALSE(e.close("nothing"));

  EXPECT_FALSE(e.configure(config::Config{}));  // equal once normalized
  config::Config small;
  small.motion.max_cards = 1;
  // Only a configuration that differs from the current one returns true and advances `config_gen`,
  // which is why it stands at 1 after two calls.
  EXPECT_TRUE(e.configure(small));
  EXPECT_EQ(e.with_shared([](Shared& s) { return s.config_gen; }), 1u);
}

TEST(EngineOps, ClickRunsTheRightCallback) {
  struct Case {
    layout::Hit part;
    bool clickable;
    const char* ran;
  } cases[] = {{{layout::Part::Body, 0}, true, "click"},  {{layout::Part::Body, 0}, false, "dismiss"},
               {{layout::Part::Button, 1}, true, "b1"},   {{layout::Part::Button, 5}, true, "dismiss"},
               {{layout::Part::Close, 0}, true, "dismiss"}};
  // Two cases fall back to dismissing: a body click on a card without `on_click`, and button 5 on
  // a card that has only actions 0 and 1.
  for (const auto& c : cases) {
    Engine e;
    // The callback writes from another thread, so the string and its mutex are shared with it and
    // the string is touched only under the lock.
    auto ran = std::make_shared<std::string>();
    auto mu = std::make_shared<std::mutex>();
    auto mark = [&](const char* what) {
      return std::make_shared<const std::function<void()>>([ran, mu, what] {
        std::lock_guard l(*mu);
        *ran = what;
      });
    };
    auto n = make("a");
    n.actions = {{"zero", mark("b0")}, {"one", mark("b1")}};
    if (c.clickable) n.on_click = mark("click");
    n.on_dismiss = mark("dismiss");
    e.post(std::move(n), T0);
    // Serials start at 1 in a new engine, so 1 names the card just posted.
    EXPECT_TRUE(e.click(1, c.part));
    for (int i = 0; i < 500; ++i) {
      std::lock_guard l(*mu);
      if (!ran->empty()) break;
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard l(*mu);
    EXPECT_EQ(*ran, c.ran);
    // The first click took the card away, so the same serial no longer finds anything.
    EXPECT_FALSE(e.click(1, c.part));
  }
}

TEST(EngineWindows, FirstCardFollowsThePointerThenAnimatesIn) {
  Engine e;
  RecordingSurface s;
  s.screen = {0, 20, 1920, 1080};
  auto n = make("a");
  n.body = std::string(200, 'x');  // wraps past two lines: measured as two
  e.post(std::move(n), T0);
  e.sync(s, T0);
  EXPECT_TRUE(s.called("work_area true"));
  EXPECT_TRUE(s.called("create 1 340x79"));
  EXPECT_TRUE(s.called("show 1"));
  // The window is shown fully transparent; the frames that follow raise its alpha.
  EXPECT_EQ(s.alphas[1], 0);
  EXPECT_TRUE(s.timer_on);
  EXPECT_TRUE(s.frames_on);

  e.post(make("b"), T0);
  e.sync(s, T0 + 10ms);
  // With a card already up, the second sync passes false and the work area found earlier, so the
  // stack stays on its screen instead of following the pointer.
  EXPECT_TRUE(s.called("work_area false 0,20,1920,1080"));

  e.frame(s, T0 + 1s);
  EXPECT_EQ(s.alphas[1], 245);  // a fully opaque card is 245
  // The card keeps 20 from the right and top edges: 1920 - 20 = 1900 and 20 + 20 = 40. Its size of
  // 340 by 79 gives the other two edges.
  EXPECT_EQ(s.placed[1], (layout::Rect{1560, 40, 1900, 119}));
  EXPECT_FALSE(s.frames_on);
  EXPECT_EQ(s.last_stack, (std::vector<std::uint64_t>{1, 2}));
}

TEST(EngineWindows, TimeoutLeavesThenDestroys) {
  Engine e;
  RecordingSurface s;
  e.post(make("a"), T0);
  e.sync(s, T0);
  // `tick` changes the cards by time, `sync` carries that over to the windows and `frame` moves
  // the animation on, so each step of the timeout needs them in this order.
  e.tick(T0 + 3s);  // the deadline passed: leaving
  e.sync(s, T0 + 3s);
  EXPECT_TRUE(e.with_ui([](Ui& u) { return u.windows.at(1).leaving; }));
  e.tick(T0 + 3s + 320ms);  // gone from the stack
  e.sync(s, T0 + 3s + 320ms);
  e.frame(s, T0 + 5s);
  EXPECT_TRUE(s.called("destroy 1"));
  EXPECT_FALSE(s.timer_on);
}

TEST(EngineWindows, ReducedMotionJumpsAndConfettiBurstsOnce) {
  Engine e;
  RecordingSurface s;
  s.reduce = true;
  note::Options party;
  party.confetti = true;
  e.set_options(party);
  e.post(make("s", note::Kind::Success), T0);
  e.sync(s, T0);
  // No frame has run yet, so full opacity here shows that the entering animation was skipped.
  EXPECT_EQ(s.alphas[1], 245);
  ASSERT_EQ(s.bursts.size(), 1u);
  EXPECT_EQ(s.bursts[0], (layout::Rect{1560, 20, 1900, 64}));
  e.sync(s, T0 + 10ms);
  EXPECT_EQ(s.bursts.size(), 1u);
}

TEST(EngineWindows, ThumbnailAndReplacementKeepTheWindow) {
  Engine e;
  RecordingSurface s;
  auto n = make("a");
  n.thumbnail = note::Image::make(1000, 200, std::vector<std::uint8_t>(1000 * 200 * 4));
  e.post(std::move(n), T0);
  e.sync(s, T0);
  auto measured = e.with_ui([](Ui& u) { return std::pair{u.windows.at(1).thumb_rect, u.windows.at(1).height}; });
  // The 1000 by 200 image is fitted to a width of 286 (326 - 40), so its height is 286 * 200 /
  // 1000 = 57.2, rounded to 57.
  EXPECT_EQ(measured.first, (layout::Rect{40, 40, 326, 97}));
  EXPECT_EQ(measured.second, 44 + 57 + 8);
  EXPECT_EQ(s.looks.at(1).width, 326);  // drawn at its entering size, parts scaled with it
  e.post(make("a"), T0 + 1s);  // same id: re-measured, same window
  e.sync(s, T0 + 1s);
  EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "create 1 340x109"), 1);
  EXPECT_FALSE(s.called("destroy"));
  // The replacement has no thumbnail, so the height falls from 109 back to 44 although the window
  // was not created again.
  EXPECT_EQ(e.with_ui([](Ui& u) { return u.windows.at(1).height; }), 44);
}

TEST(EngineLook, RatioAccentAndGlass) {
  CardWin w;
  w.width = 340, w.height = 79, w.scale = 1;
  w.close = {311, 5, 335, 29};
  w.drawn_blank = 0, w.drawn_width = 323, w.drawn_height = 75;
  w.config = config::Config{}.normalized();
  w.config.light.foreground = 0xFF0F172A;
  w.config.glass = 0.8;
  w.accent = std::pair<std::uint32_t, std::uint32_t>{0xFF2563EB, 0};
  w.dark = true;  // only the light colour given: used in the dark too
  w.kind = 2;
  w.config.dark.foreground = 0xFF0F172A;
  Look l = look(w);
  // The parts shrink with the drawn width, 323 / 340 = 0.95, and are rounded: 311 becomes 295.45
  // and so 295, and 29 becomes 27.55 and so 28.
  EXPECT_EQ(l.close, (layout::Rect{295, 5, 318, 28}));
  EXPECT_DOUBLE_EQ(l.scale, 0.95);
  EXPECT_EQ(l.accents[2], 0xFF2563EBu);
  // This is the accent mixed 15% towards the foreground. For red, 0x25 is 37 and 0x0F is 15, so 37
  // - 22 * 0.15 = 33.7, rounded to 34 or 0x22.
  EXPECT_EQ(l.primary_hover, 0xFF2258CEu);
  EXPECT_EQ(l.glass, 0.8);
  // An accent whose alpha byte is zero counts as not given, so the palette's own warn colour
  // applies.
  w.accent = std::pair<std::uint32_t, std::uint32_t>{0x00FF0000, 0};
  w.config.glass = 1;
  Look plain = look(w);
  EXPECT_EQ(plain.accents[2], w.config.dark.accent.warn);
  EXPECT_FALSE(plain.glass);
}

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    s.screen = {0, 0, 1920, 1080};
    auto n = make("a", note::Kind::Info, 2);
    n.on_click = clicked.callback();
    n.on_dismiss = dismissed.callback();
    // Only the first of the two buttons gets a callback, and each outcome has its own counter, so
    // a test can tell which one ran.
    n.actions[0].run = acted.callback();
    e.post(std::move(n), T0);
    e.sync(s, T0);
    e.frame(s, T0 + 1s);
  }
  // Sends one event at window-local (x, y) and returns whether a card went.
  // (x, y) are relative to where the card first stood; the window may have moved since.
  bool send(std::uint8_t kind, int x, int y, Instant t) {
    s.pointer = std::pair{1560 + x, 20 + y};
    const layout::Rect at = s.placed[1];
    // Converts through the screen position because a drag moves the window. With the window 50 to
    // the right at 1610, x = 100 is 1660 on the screen and 50 inside the window.
    return e.mouse(s, 1, kind, 1560 + x - at.left, 20 + y - at.top, t);
  }
  Engine e;
  RecordingSurface s;
  Counter clicked, dismissed, acted;
};

// Event kind 0 is a move, 2 a press and 3 a release.
TEST_F(Pointer, PressAndReleaseOnTheBodyClicks) {
  send(0, 50, 20, T0 + 1s);
  EXPECT_TRUE(e.with_ui([](Ui& u) { return u.hovered; }));
  send(2, 50, 20, T0 + 1100ms);
  send(0, 58, 24, T0 + 1150ms);  // within the slop
  EXPECT_TRUE(send(3, 58, 24, T0 + 1200ms));
  EXPECT_EQ(clicked.settled(1), 1);
}

TEST_F(Pointer, ButtonsAndSecondaryClick) {
  auto buttons = e.with_ui([](Ui& u) { return u.windows.at(1).buttons; });
  ASSERT_EQ(buttons.size(), 2u);
  send(2, buttons[0].left + 2, buttons[0].top + 2, T0 + 1s);
  EXPECT_FALSE(send(3, buttons[1].left + 2, buttons[1].top + 2, T0 + 1100ms));  // other button: nothing
  send(2, buttons[0].left + 2, buttons[0].top + 2, T0 + 1200ms);
  EXPECT_TRUE(send(3, buttons[0].left + 2, buttons[0].top + 2, T0 + 1300ms));
  EXPECT_EQ(acted.settled(1), 1);
}

// Both drags crawl at about 0.1 points per millisecond, so distance alone decides: 100 points snap
// back and 112 dismiss.
TEST_F(Pointer, SwipeFarOrFastElseSnapBack) {
  send(2, 50, 20, T0 + 1s);
  send(0, 100, 20, T0 + 1500ms);  // decides: horizontal
  send(0, 150, 20, T0 + 2000ms);  // 100 points, slowly
  auto faded = s.alphas[1];
  EXPECT_LT(faded, 245);
  EXPECT_FALSE(send(3, 150, 20, T0 + 2500ms));
  EXPECT_FALSE(e.with_ui([](Ui& u) { return u.windows.at(1).dragged; }));

  send(2, 50, 20, T0 + 3s);
  send(0, 100, 20, T0 + 3500ms);
  send(0, 162, 20, T0 + 4000ms);  // 112 points: beyond the swipe distance
  EXPECT_TRUE(send(3, 162, 20, T0 + 4500ms));
  EXPECT_EQ(dismissed.settled(1), 1);
  EXPECT_TRUE(e.with_ui([](Ui& u) { return u.grace_until.has_value(); }));
}

TEST_F(Pointer, ClearAllNeedsThePointerToMove) {
  e.post(make("b"), T0 + 1s);
  e.sync(s, T0 + 1s);
  send(0, 50, 20, T0 + 1100ms);  // expand: the clear-all element appears
  e.frame(s, T0 + 2s);
  // Saved now because the window is gone after the collapse, while the later steps need to know
  // where it will reappear.
  auto placed = e.with_ui([](Ui& u) { return u.windows.at(kClear).placed; });
  s.pointer = std::pair{0, 0};  // away: the stack collapses and the element goes
  e.frame(s, T0 + 2100ms);
  e.frame(s, T0 + 3s);
  EXPECT_FALSE(e.with_ui([](Ui& u) { return u.windows.count(kClear); }));
  // The element comes back under a pointer that already rests where it appears.
  s.pointer = std::pair{placed.left + 5, placed.top + 5};
  e.mouse(s, 1, 0, 50, 20, T0 + 3100ms);
  e.frame(s, T0 + 4s);
  auto at = [&](int dx, std::uint8_t kind, Instant t) {
    s.pointer = std::pair{placed.left + 5 + dx, placed.top + 5};
    return e.mouse(s, kClear, kind, 5 + dx, 5, t);
  };
  // An event without any movement does not arm the element, so the press and release that follow
  // are ignored. The shift of 3 points below arms it.
  at(0, 0, T0 + 4100ms);
  at(0, 2, T0 + 4200ms);
  EXPECT_FALSE(at(0, 3, T0 + 4300ms));  // not lit up yet
  at(3, 0, T0 + 4400ms);
  at(3, 2, T0 + 4500ms);
  EXPECT_TRUE(at(3, 3, T0 + 4600ms));
  // Both cards are cleared, but only the fixture's card has a callback; "b" was posted without
  // one.
  EXPECT_EQ(dismissed.settled(1), 1);
}

}  // namespace
}  // namespace toast::engine

namespace toast::engine {
namespace {

// A callback whose release calls back into the engine, as a card's tracker
// reports through the session: it must never run under the engine's lock.
note::Callback reentrant(Engine& e, std::shared_ptr<std::atomic<int>> released) {
  // The custom deleter runs when the last reference goes, whichever engine call drops it. It
  // replaces the default one, so it must delete the function itself.
  return note::Callback(new std::function<void()>([] {}), [&e, released](const std::function<void()>* f) {
    (void)e.options();  // would deadlock if the engine still held its lock
    ++*released;
    delete f;
  });
}

TEST(EngineRelease, CardsAreLetGoOutsideTheLock) {
  Engine e;
  auto released = std::make_shared<std::atomic<int>>(0);
  auto post = [&](const char* id, bool sticky = false) {
    auto n = make(id);
    n.sticky = sticky;
    n.on_dismiss = reentrant(e, released);
    e.post(std::move(n), T0);
  };
  post("a");
  e.close("a");  // closed
  post("b");
  post("b");  // replaced
  config::Config one;
  // Only one card is up at this point, so the new limit removes nothing yet; the next post does.
  one.motion.max_cards = 1;
  e.configure(one);
  post("c");  // pushes b out
  // Two ticks are needed: the first starts the card leaving at its deadline, the second comes
  // after the 320 ms it takes to leave.
  e.tick(T0 + 3s);
  e.tick(T0 + 4s);  // c timed out
  post("d");
  note::Options off;
  off.enabled = false;
  e.set_options(off);  // removed by the options
  auto n = make("e");
  n.on_dismiss = reentrant(e, released);
  e.post(std::move(n), T0);  // dropped: cards are off
  // One release for each way out: "a" closed, the first "b" replaced, the second pushed out, "c"
  // timed out, "d" removed by the options and "e" refused.
  EXPECT_EQ(released->load(), 6);
}

}  // namespace
}  // namespace toast::engine
