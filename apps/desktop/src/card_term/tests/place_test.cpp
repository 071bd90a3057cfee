// Card references, places on the page, the holes a view leaves out, why a
// watch ended and the restart pauses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "card_term/place.h"
#include "card_term/run.h"

namespace {

using card_term::Rect;

// A reference is trimmed and lowered before it is judged, so " WEB#42 " passes as "web#42". The
// cases pin both length limits from each side: a name of 40 characters and a number of nine digits
// pass, 41 characters or ten digits do not. A leading hyphen or an underscore is refused too.
TEST(CardRef, TrimsLowersAndRefusesWhatIsNoCard) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {" WEB#42 ", "web#42"},
      {"a-1#1", "a-1#1"},
      {std::string(40, 'k') + "#123456789", std::string(40, 'k') + "#123456789"},
      {"#42", std::nullopt},
      {"-web#42", std::nullopt},
      {"web#", std::nullopt},
      {"web#1234567890", std::nullopt},
      {"web#4a", std::nullopt},
      {std::string(41, 'k') + "#1", std::nullopt},
      {"web_x#1", std::nullopt},
      {"web42", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(card_term::valid_ref(c.text), c.want) << c.text;
}

// The range is half open, as the x cases show: -100000 and 99999.5 pass, while 100000 and
// -100000.5 do not. A size of zero is valid, so a caller must still cope with an empty place.
TEST(Place, IsFiniteInRangeAndNotNegativeInSize) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    Rect r;
    bool valid;
  } cases[] = {
      {{0, 0, 10, 10}, true},          {{-100000, -5, 0, 0}, true}, {{99999.5, 0, 1, 1}, true},
      {{100000, 0, 1, 1}, false},      {{0, 0, -1, 10}, false},     {{0, 0, 10, -0.5}, false},
      {{nan, 0, 1, 1}, false},         {{0, 0, inf, 1}, false},     {{-100000.5, 0, 1, 1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(card_term::valid_place(c.r), c.valid) << c.r.x << " " << c.r.y << " " << c.r.width;
}

TEST(Holes, AreCutToTheClipAndCounted) {
  const Rect clip{100, 50, 400, 300};
  // The first hole spans 80 to 140 across and 40 to 70 down. The clip starts at 100, 50, which
  // leaves 100 to 140 and 50 to 70, or {0, 0, 40, 20} from its corner.
  const double nan = std::nan("");
  // Partly outside: cut to the clip, relative to its corner.
  EXPECT_EQ(card_term::holes_in(clip, {{80, 40, 60, 30}}), (std::vector<Rect>{{0, 0, 40, 20}}));
  // Half a point left after cutting: dropped.
  EXPECT_EQ(card_term::holes_in(clip, {{499.5, 60, 20, 20}}), std::vector<Rect>{});
  // Invalid places are skipped and do not count toward the sixteen.
  std::vector<Rect> many = {{nan, 0, 1, 1}, {100000, 0, 5, 5}};
  // All twenty lie inside the clip, so only the limit can shorten the list. The sixteenth starts
  // at 100 + 15 * 10 = 250, which is 150 from the clip's edge; had the two invalid places counted,
  // the last would start at 130.
  for (int i = 0; i < 20; ++i) many.push_back({100.0 + i * 10, 60, 5, 5});
  auto holes = card_term::holes_in(clip, many);
  ASSERT_EQ(holes.size(), 16u);
  EXPECT_EQ(holes.front(), (Rect{0, 10, 5, 5}));
  EXPECT_EQ(holes.back(), (Rect{150, 10, 5, 5}));
}

TEST(ExitWhy, IsTheLastLineThatIsNotBlank) {
  struct Case {
    std::string screen;
    std::optional<std::string> want;
  } cases[] = {
      {"started\nthe agent stopped\n\n   \n", "the agent stopped"},
      {"a\r\n  b  \r\n", "b"},
      {"only", "only"},
      {"\n \n\t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(250, 'x'), std::string(200, 'x')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(card_term::exit_why(cases[i].screen), cases[i].want) << cases[i].screen;
  // Characters, not bytes: 250 two-byte letters give 200 of them.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "é";
  // The letter takes two bytes in UTF-8, so 200 letters make 400 bytes; a cut by bytes would give
  // 200.
  EXPECT_EQ(card_term::exit_why(wide)->size(), 400u);
}

TEST(Restart, PausesGrowToThirtySeconds) {
  using std::chrono::seconds;
  const seconds want[] = {seconds(5), seconds(10), seconds(20), seconds(30), seconds(30), seconds(30)};
  for (std::uint32_t n = 0; n < std::size(want); ++n) EXPECT_EQ(card_term::restart_pause(n), want[n]) << n;
  // Doubling from 5 would give 40 at the fourth pause, where the limit of 30 takes over. A huge
  // count must stay at that limit and not overflow on the way.
  EXPECT_EQ(card_term::restart_pause(4000000000u), seconds(30));
}

}  // namespace
