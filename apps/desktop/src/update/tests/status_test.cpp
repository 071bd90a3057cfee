// The update state's rules: when a fetch may start, the retry delays after
// failed installs, failures told once, the reset when up to date, the plain
// words for updater errors and the tray item's words.
#include "update/status.h"

#include <gtest/gtest.h>

namespace update {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Sets the fields of a Status by hand and checks what its rules make of them: whether to fetch,
// whether a failure is news, what up_to_date clears and which words the menu shows. The failure
// count ties the first two tests together, since retry_delay turns it into the wait that
// should_fetch applies. Time is passed in as a value, so no test sleeps.
TEST(UpdateStatus, RetryDelaysGrowFiveFifteenSixty) {
  struct Case {
    std::uint32_t failures;
    long minutes;
  } cases[] = {{0, 5}, {1, 5}, {2, 15}, {3, 60}, {4, 60}};
  // No failure gives the same 5 minutes as one, and from the third on the delay stays at 60.
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(c.failures), minutes(c.minutes)) << c.failures;
}

TEST(UpdateStatus, ShouldFetchFollowsItsRuleOnAnInjectedClock) {
  const Clock::time_point t0{};
  auto failed_once = [&](std::uint32_t failures) {
    Status s;
    // The 5 stays the same while failures changes, so the differing waits in the table come from
    // the failure count alone.
    s.failed = Failed{"0.1.30", "The installer said: no", 5};
    s.failed_at = t0;
    s.failures = failures;
    return s;
  };
  auto refused = [] {
    Status s;
    s.refused = std::pair(std::string("0.1.30"), std::string("its program says it is 0.1.28"));
    return s;
  };
  // Force skips only the wait after a failed install. A download or restart under way, the wanted
  // version being ready already, or a refusal of that version still says no, and a refusal does
  // not wear off with time. Failures and refusals hold for their own version, so 0.1.31 is fetched
  // at once after 0.1.30 failed.
  struct Case {
    const char* name;
    Status status;
    std::string wanted;
    Clock::time_point now;
    bool force, expected;
  } cases[] = {
      {"nothing yet", Status{}, "0.1.30", t0, false, true},
      {"downloading",
       [] {
         Status s;
         s.downloading = true;
         return s;
       }(),
       "0.1.30", t0, true, false},
      {"restarting",
       [] {
         Status s;
         s.restarting = "0.1.30";
         return s;
       }(),
       "0.1.30", t0, true, false},
      {"already ready, forced",
       [] {
         Status s;
         s.ready = "0.1.30";
         return s;
       }(),
       "0.1.30", t0, true, false},
      {"another ready",
       [] {
         Status s;
         s.ready = "0.1.29";
         return s;
       }(),
       "0.1.30", t0, false, true},
      {"failed, after three minutes", failed_once(1), "0.1.30", t0 + minutes(3), false, false},
      {"failed, after four minutes", failed_once(1), "0.1.30", t0 + minutes(4), false, true},
      {"failed, forced at once", failed_once(1), "0.1.30", t0, true, true},
      {"failed, another version", failed_once(1), "0.1.31", t0, false, true},
      {"failed twice, after 13 minutes", failed_once(2), "0.1.30", t0 + minutes(13), false, false},
      {"failed twice, after 14 minutes", failed_once(2), "0.1.30", t0 + minutes(14), false, true},
      {"failed thrice, after 58 minutes", failed_once(3), "0.1.30", t0 + minutes(58), false, false},
      {"failed thrice, after 59 minutes", failed_once(3), "0.1.30", t0 + minutes(59), false, true},
      {"refused, forced hours later", refused(), "0.1.30", t0 + minutes(600), true, false},
      {"refused, another version", refused(), "0.1.31", t0, false, true},
  };
  // The wait is taken as over a little early: with one failure the delay is 5 minutes, yet minute
  // 3 says no and minute 4 says yes. Likewise 14 is enough for 15, and 59 for 60.
  for (const auto& c : cases)
    EXPECT_EQ(c.status.should_fetch(c.wanted, c.now, c.force), c.expected) << c.name;
}

// A failure is the same only if both version and reason match the last one, so changing either
// makes it news again.
TEST(UpdateStatus, ARepeatedFetchFailureIsNewOnlyOnce) {
  Status s;
  EXPECT_TRUE(s.fetch_failed("0.1.30", "no answer"));
  EXPECT_FALSE(s.fetch_failed("0.1.30", "no answer"));
  EXPECT_TRUE(s.fetch_failed("0.1.30", "bad signature"));
  EXPECT_TRUE(s.fetch_failed("0.1.31", "bad signature"));
  s.last_fetch_failure.reset();  // a success in between
  // The same pair was told just before the reset, so it counts as new only because the memory of
  // it was emptied.
  EXPECT_TRUE(s.fetch_failed("0.1.31", "bad signature"));
}

TEST(UpdateStatus, UpToDateKeepsOnlyTheWindowTheCheckARestartAndARefusal) {
  Status s;
  // The value does not matter here, only that these fields are set before the call and empty after
  // it.
  s.wanted = s.ready = s.error = s.check_error = s.check_version = "x";
  s.restarting = "0.1.30";
  s.failed = Failed{"0.1.30", "r", 5};
  s.failed_at = Clock::now();
  s.failures = 2;
  s.downloading = s.later = s.window_open = s.checking = true;
  s.refused = std::pair(std::string("0.1.31"), std::string("its program says it is 0.1.28"));
  s.up_to_date();
  EXPECT_EQ(s.restarting, "0.1.30");
  // The refusal has to outlast the reset, because should_fetch relies on it to keep from fetching
  // the refused version again.
  EXPECT_EQ(s.refused->first, "0.1.31");
  EXPECT_FALSE(s.wanted || s.ready || s.error || s.check_error || s.check_version || s.failed ||
               s.failed_at || s.last_fetch_failure);
  // With the count back at zero, the next failed install starts again from the 5 minute delay.
  EXPECT_EQ(s.failures, 0u);
  EXPECT_FALSE(s.downloading || s.later);
  EXPECT_TRUE(s.window_open && s.checking);
}

TEST(UpdateStatus, PlainWords) {
  struct Case {
    std::string error, words;
  } cases[] = {
      {"the platform `linux-x86_64` was not found in the response `platforms` object",
       "Your Ombrel has no update for this computer yet. It comes with the next Ombrel release "
       "your server takes."},
      {"the signature does not specify the version it was signed for",
       "The update's signature does not say which version it is (a release from before 0.1.27), "
       "so it was not used. Your server needs Ombrel 0.1.27 or newer."},
      {"the update was signed for version 0.1.29", 
       "The update was signed as another version than your server names, so it was not used."},
      {"SignedVersionMismatch",
       "The update was signed as another version than your server names, so it was not used."},
      {"connection refused", "connection refused"},
  };
  // Two different updater errors about a mismatched version share one sentence, and an error with
  // no words of its own, such as "connection refused", comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(plain(c.error), c.words) << c.error;
}

TEST(UpdateStatus, MenuWords) {
  auto with = [](auto set) {
    Status s;
    set(s);
    return s;
  };
  // Several fields can be set at once, and the furthest stage wins: restarting over ready, ready
  // over downloading, downloading over checking. A download with no wanted version yet is named
  // without a number.
  struct Case {
    Status status;
    std::string words;
  } cases[] = {
      {Status{}, "Check for updates"},
      {with([](Status& s) { s.checking = true; }), "Checking for updates\u2026"},
      {with([](Status& s) { s.downloading = s.checking = true; }), "Getting the new Ombrel\u2026"},
      {with([](Status& s) { s.downloading = true; s.wanted = "0.1.30"; }), "Getting Ombrel 0.1.30\u2026"},
      {with([](Status& s) { s.downloading = true; s.ready = "0.1.30"; }), "Restart for Ombrel 0.1.30"},
      {with([](Status& s) { s.ready = "0.1.30"; s.restarting = "0.1.30"; }),
       "Restarting for Ombrel 0.1.30\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_words(c.status), c.words) << c.words;
}

}  // namespace
}  // namespace update
