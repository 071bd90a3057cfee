// The follow record, its view and the words it shows.
#include "follow/status.h"

#include <gtest/gtest.h>

#include "follow/tests/builds.h"

#include "follow/words.h"

namespace follow {
namespace {

using namespace std::chrono_literals;


// Checks the words a person reads about the helper and the record behind them, from the inside
// out. The first tests call the sentence builders with plain values and compare texts. The view
// tests fill a Status by hand, add a helper's report and the time of a manual clock, and look at
// what make_view derives and at its JSON. The last test feeds JSON reports through from_front into
// one Shared record, so each step there starts from what the report before it left.
TEST(WordsTest, Sentences) {
  EXPECT_EQ(sentence("  could not fetch it \n"), "Could not fetch it.");
  // Unicode blanks are trimmed like ASCII ones, here a no-break space and an em space, and a
  // closing ellipsis counts as an ending, so no full stop is added.
  EXPECT_EQ(sentence("\u00a0\u2003getting…"), "Getting…");
  EXPECT_EQ(sentence("done."), "Done.");
  // Raising the first letter can lengthen the text: the single ß becomes two letters, so the
  // result cannot be written over the first character in place.
  EXPECT_EQ(sentence("ßtraße"), "SStraße.");
  EXPECT_EQ(sentence("éclair"), "Éclair.");
  // Text that is blank throughout gives an empty string, not a lone full stop.
  EXPECT_EQ(sentence(" \t\u3000 "), "");
  EXPECT_EQ(sentence(""), "");
}

TEST(WordsTest, HoldWords) {
  EXPECT_EQ(hold_words(kServer, kServer, false, false), std::nullopt);
  // Differing builds alone do not bring up the words: with the third argument true and the fourth
  // false there are none. With both true the ending changes to the fetch under way.
  EXPECT_EQ(hold_words(kShipped, kServer, true, false), std::nullopt);
  EXPECT_EQ(hold_words(kShipped, kServer, false, false),
            "This app's helper " + kShipped + " is older than your server's, " + kServer +
                ". The app gets your server's first.");
  EXPECT_EQ(hold_words(kShipped, kServer, true, true), "This app's helper " + kShipped +
                                                           " is older than your server's, " +
                                                           kServer + ". Getting your server's…");
  // Without a build for the app's helper the number is left out and the rest of the sentence still
  // reads.
  EXPECT_EQ(hold_words(std::nullopt, kServer, false, false),
            "This app's helper is older than your server's, " + kServer +
                ". The app gets your server's first.");
}

TEST(WordsTest, AdviceAndNotes) {
  EXPECT_EQ(advice(false, false, kServer, "X."), std::nullopt);
  // The first flag decides whether there is advice at all, the second whether the app is the newer
  // or the older side. The reason passed last is placed in the middle as a sentence of its own.
  auto newer = advice(true, true, kServer, "It failed.");
  ASSERT_TRUE(newer);
  EXPECT_TRUE(newer->starts_with("This app is newer than your server (" + kServer +
                                 "), and it could not get your server's own helper. It failed. No "
                                 "agents start on this computer until the server is updated."))
      << *newer;
  EXPECT_TRUE(newer->ends_with("/download/ombrel-server.mjs | bun run - upgrade")) << *newer;
  // With neither a server build nor a reason, both drop out without leaving empty brackets or a
  // gap.
  auto older = advice(true, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(older);
  EXPECT_TRUE(
      older->starts_with("This app is older than your server still serves, and it could not "
                         "get your server's own helper. No agents start on this computer "
                         "until this app is updated: get the newest Ombrel from https://"))
      << *older;

  EXPECT_EQ(moved_words(kServer, kShipped),
            "The helper on this computer moved to " + kServer + ", the build your server runs.");
  // A build behind the shipped one gets other words than a build ahead of it, since moving back to
  // an older helper needs explaining.
  EXPECT_EQ(moved_words("0.1.2062 (x)", kShipped),
            "This app is newer than your server, so this computer runs your server's own helper, "
            "0.1.2062 (x). Agents start as usual.");
  // The floor is passed as a bare count and shown as a full version: 2061 becomes 0.1.2061.
  EXPECT_EQ(floor_words("0.1.5", 2061),
            "Your server names helper 0.1.5, older than the oldest this app runs (0.1.2061): the "
            "server needs updating.");
}

class ViewTest : public ::testing::Test {
 protected:
  // The default report stands for a helper that has said nothing. The view is made anew on each
  // call, so changes to status_ or the clock show in the next one.
  View view(const HelperReport& helper = {}) {
    return make_view(status_, helper, "0.1.28 (2026-12-08, 0000000)", clock_.monotonic());
  }
  base::ManualClock clock_;
  Status status_;
};

TEST_F(ViewTest, BehindAndProblem) {
  status_.problem = "It failed.";
  HelperReport older{"running", kShipped, true, false, 0, 0, {}};
  EXPECT_FALSE(view(older).behind);  // no server build known
  // The stored problem stays hidden while the helper is not behind, so an old failure does not
  // show beside a helper that needs nothing.
  EXPECT_EQ(view(older).problem, std::nullopt);

  status_.expected = kServer;
  EXPECT_TRUE(view(older).behind);  // neither copy nor shipped build
  EXPECT_EQ(view(older).problem, "It failed.");
  EXPECT_EQ(view().problem, std::nullopt);  // the helper does not say it is older

  status_.builtin = kShipped;
  status_.copy = Copy{"/x", "0.1.2070 (2027-01-01, abcdef1)"};  // same commit, other date
  EXPECT_FALSE(view(older).behind);
  // A fetched copy is preferred to the shipped build as the one that would run; once the copy is
  // reset below, the shipped build takes its place.
  EXPECT_EQ(view(older).would_run, status_.copy->build);
  status_.copy = Copy{"/x", "0.1.2070 (2026-12-08, 9999999)"};  // other commit, same date
  EXPECT_TRUE(view(older).behind);
  status_.copy.reset();
  EXPECT_EQ(view(older).would_run, kShipped);

  // When both flags are set, the advice for a newer app wins over the one for an older app.
  HelperReport both{"running", kShipped, true, true, 0, 0, {}};
  EXPECT_TRUE(view(both).advice->starts_with("This app is newer"));
}

TEST_F(ViewTest, JsonHasTheTenKeysInOrder) {
  status_.waits = "Waiting.";
  // Both waits and moving are set here to prove that neither adds a key to the JSON.
  status_.moving = std::pair(kServer, clock_.monotonic());
  auto j = view().to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order holds only if the JSON type keeps insertion order; the library's default object
  // would sort the keys and put "advice" first.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "running", "wouldRun", "builtin", "expected",
                                            "behind", "getting", "problem", "note", "advice"}));
  // Absent values stay in the object as null, so a reader finds the same keys every time.
  EXPECT_TRUE(j["running"].is_null());
  EXPECT_TRUE(j["advice"].is_null());
  EXPECT_EQ(j["behind"], false);
}

TEST_F(ViewTest, APersonsMoveShowsForAMinute) {
  status_.moving = std::pair(kServer, clock_.monotonic());
  clock_.advance(59s);
  EXPECT_EQ(view().moving, kServer);
  // The minute ends exactly at 60 seconds: at 59 the move still shows, at 60 it is gone.
  clock_.advance(1s);
  EXPECT_EQ(view().moving, std::nullopt);

  status_.moving = std::pair(kServer, clock_.monotonic());
  HelperReport helper;
  helper.build = kServer;
  helper.state = "starting";
  EXPECT_EQ(view(helper).moving, kServer);
  // A helper running the target build ends the move at once, with no time passed; the same build
  // still starting does not.
  helper.state = "running";
  EXPECT_EQ(view(helper).moving, std::nullopt);
}

TEST(SharedTest, FrontDoorReports) {
  base::ManualClock clock;
  Shared shared(clock);
  set_shipped(shared, kShipped, std::nullopt);

  EXPECT_TRUE(from_front(shared, {{"expected", kServer}, {"next", kServer}, {"getting", true}}));
  Status s = shared.copy();
  EXPECT_TRUE(s.read);
  EXPECT_TRUE(s.getting);
  // The report gives a build but no folder, so the copy's folder stays empty.
  EXPECT_EQ(s.copy, (Copy{{}, kServer}));

  // Without "read" and "getting": yes and no.
  EXPECT_TRUE(from_front(shared, {{"read", false}}));
  EXPECT_TRUE(from_front(shared, {{"expected", kServer}}));
  s = shared.copy();
  EXPECT_TRUE(s.read);
  EXPECT_FALSE(s.getting);
  // A report replaces the earlier one and is not merged into it: leaving out "next" drops the copy
  // set above.
  EXPECT_EQ(s.copy, std::nullopt);

  // "next" naming the shipped build (same commit) leaves no copy.
  from_front(shared, {{"expected", kServer}, {"next", "0.1.2065 (1111111)"}});
  EXPECT_EQ(shared.copy().copy, std::nullopt);

  // Only "waits" or only the switching target: nothing pages see changed.
  nlohmann::json base = {{"expected", kServer}, {"next", kServer}};
  from_front(shared, base);
  nlohmann::json waits = base;
  waits["waits"] = "Waiting for a card.";
  // The result says whether pages need telling, not whether anything was stored: it is false here,
  // yet the record holds the new text.
  EXPECT_FALSE(from_front(shared, waits));
  EXPECT_EQ(shared.copy().waits, "Waiting for a card.");
  nlohmann::json switching = base;
  switching["helper"] = {{"build", kShipped}};
  EXPECT_FALSE(from_front(shared, switching));
  EXPECT_EQ(shared.copy().switching->first, kServer);
  auto when = shared.copy().switching->second;
  // Moving the clock makes a second setting visible: had the same target been stored again, its
  // time would be five seconds later.
  clock.advance(5s);
  from_front(shared, switching);  // the same target is not set again
  EXPECT_EQ(shared.copy().switching->second, when);

  // Not an object: the defaults.
  EXPECT_TRUE(from_front(shared, nlohmann::json::array()));
  EXPECT_EQ(shared.copy().expected, std::nullopt);
}

}  // namespace
}  // namespace follow
