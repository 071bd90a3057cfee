// Kept shells end to end: the fake helper's `term start` starts a real
// vsl-keeper-host, the drawer attaches to it, the helper's `term close`
// ends it; and what the helper is sent and what its answers give.
#include <gtest/gtest.h>
#include <signal.h>

#include "kept/shells.h"
#include "kept/watch.h"
#include "support.h"

namespace {

using namespace kept_test;

// Drives the page commands that open, place, write to and close kept shells, and the kept
// functions beneath them, against a fake helper whose behaviour each test sets with scenario().
// What the helper is sent lands in a record file that requests() reads back; the log, the layout
// file and the files in the keeper folder show what the app made of the answers. Some tests run
// real host processes, others give canned answers or bare files so that no host stands behind an
// id.
class Shells : public KeptTest {
 protected:
  // OMBREL_HOME is cleared so that a value inherited from the surrounding environment does not
  // turn up in the helper's request, where the exact-text checks expect null.
  void SetUp() override {
    KeptTest::SetUp();
    ::unsetenv("OMBREL_HOME");
    record = root / "record.jsonl";
    scenario({{"record", record.string()}});
  }
  void TearDown() override {
    // Shells are ended while the base fixture is still set up, because their hosts are separate
    // processes that do not stop when a test returns.
    end_every_shell();
    KeptTest::TearDown();
  }
  // The inputs of every `term start` run, as received.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::istringstream lines(slurp(record));
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a line that is not JSON parses to a discarded value, for which
      // contains() is false, so it is skipped rather than ending the test.
      auto j = json::parse(line, nullptr, false);
      if (j.contains("request")) out.push_back(j["request"].get<std::string>());
    }
    return out;
  }
  fs::path record;
};

TEST_F(Shells, OpenAttachTypeAndCloseADrawerShell) {
  // 5 by 1 is below the smallest size a shell gets: the request below carries cols 10 and rows 4,
  // and the hello reports 10 columns.
  auto opened = call(kDrawerView, "kept_open", {{"cols", 5}, {"rows", 1}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  auto id = opened["ok"].get<std::uint32_t>();
  EXPECT_TRUE(kept::owned(*app, "drawer", id));
  // No kept::save is called here, so finding the owner on disk shows that kept_open saved it
  // before answering.
  EXPECT_NE(slurp(keeper / "ombrel.json").find("\"" + std::to_string(id) + "\":\"drawer\""), std::string::npos);
  EXPECT_NE(log().find("kept: shell " + std::to_string(id) + " started by the helper (the drawer)"), std::string::npos);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0],
            "{\"at\":\"home\",\"cols\":10,\"command\":null,\"cursor\":1,\"cwd\":null,\"env\":{\"NO_COLOR\":null,"
            "\"OMBREL_HOME\":null,\"OMBREL_KEEPER_DIR\":\"" + keeper.string() + "\",\"OMBREL_VELSAR_HOST\":\"" +
                keeper_host().string() + "\",\"VSL_KEEP_PROMPT\":\"1\"},\"keep_prompt\":true,\"kind\":\"shell\",\"place\":\"drawer\",\"rows\":4,"
                "\"version\":\"ombrel 0.1.28\"}");

  auto page = std::make_shared<Page>();
  auto hello = attach(kDrawerView, id, page);
  ASSERT_TRUE(hello.contains("ok")) << hello;
  EXPECT_EQ(hello["ok"]["id"], id);
  EXPECT_EQ(hello["ok"]["cols"], 10);
  ASSERT_TRUE(eventually([&] { return page->frame_count() > 0; }));
  // The typed line holds $((40+2)), so its echo cannot match; kept-42 appears only once the shell
  // has worked out the sum.
  EXPECT_EQ(call(kDrawerView, "kept_write", {{"id", id}, {"data", "echo kept-$((40+2))\r"}}), json({{"ok", nullptr}}));
  // The screen frames carry the shell's answer.
  ASSERT_TRUE(eventually([&] {
    // The lock guards the frame list while it is searched. Each frame is looked at alone, so the
    // text has to lie whole within one of them.
    std::lock_guard l(page->mu);
    for (const auto& f : page->frames)
      if (f.find(cells("kept-42")) != std::string::npos) return true;
    return false;
  }));

  EXPECT_EQ(call(kDrawerView, "kept_close", {{"id", id}}), json({{"ok", nullptr}}));
  EXPECT_NE(log().find("kept: shell " + std::to_string(id) +
                       " closed by Ombrel: the person closed its pane or tab; ended by the helper"),
            std::string::npos);
  EXPECT_FALSE(kept::owned(*app, "drawer", id));
  EXPECT_FALSE(fs::exists(keeper / (std::to_string(id) + ".json")));
  EXPECT_EQ(kept::view_of(id), std::nullopt);
  // The app closed it, so its exit is no line of its own.
  EXPECT_EQ(log().find("ended by itself"), std::string::npos);
  // The .json file is gone as soon as kept_close answers, but the socket may outlast the answer
  // for a moment, hence the wait.
  EXPECT_TRUE(eventually([&] { return !fs::exists(keeper / (std::to_string(id) + ".sock")); }));
}

TEST_F(Shells, WithoutAHelperThePlaceSaysWhyAndNoShellStarts) {
  // Neither a helper the app runs nor one shipped beside it.
  kept::Neighbours none;
  // An empty optional in a successful Result means that no helper was found, which is different
  // from an error while looking. It gives the fixed sentence below.
  none.helper_program = [](const app::App&,
                           const std::string&) -> base::Result<std::optional<kept::HelperCommand>> {
    return std::nullopt;
  };
  kept::set_neighbours(none);
  const std::string why = "Ombrel's helper could not be found in the app.";
  // kept_place still succeeds without a helper and carries the reason in unavailable, while
  // kept_open fails with the same words.
  auto place = call(kDrawerView, "kept_place");
  ASSERT_TRUE(place.contains("ok")) << place;
  EXPECT_EQ(place["ok"]["unavailable"], why);
  EXPECT_EQ(call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"err", why}}));
  EXPECT_TRUE(requests().empty());
}

TEST_F(Shells, ACardShellAsksForTheCardAndRecordsItsFolder) {
  // With no card shown there is no place to open a shell in, so the call is refused before a card
  // is set.
  EXPECT_EQ(call(kCardView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"err", "No card terminal is open."}}));
  card = kept::ShownCard{"c1", "https://two.test"};
  // The record path is given again because requests() is read below. The folder named for c1 is
  // the one that must end up in the layout under this place.
  scenario({{"record", record.string()}, {"folders", {{"c1", (root / "c1").string()}}}});
  auto opened = call(kCardView, "kept_open", {{"cols", 900}, {"rows", 500}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  auto id = opened["ok"].get<std::uint32_t>();
  const std::string place = "card https://two.test c1";
  EXPECT_TRUE(kept::owned(*app, place, id));
  EXPECT_EQ(kept::with_saved(*app, [&](kept::Saved& s) { return s.folders[place]; }), (root / "c1").string());
  ASSERT_EQ(requests().size(), 1u);
  // A card's request names the card under at and has no command or cwd key, where the drawer's
  // sends both as null. 900 by 500 is cut to the largest size, 500 by 300.
  EXPECT_EQ(requests()[0],
            "{\"at\":{\"card\":\"c1\"},\"cols\":500,\"cursor\":1,\"env\":{\"NO_COLOR\":null,\"OMBREL_HOME\":null,"
            "\"OMBREL_KEEPER_DIR\":\"" + keeper.string() + "\",\"OMBREL_VELSAR_HOST\":\"" + keeper_host().string() +
                "\",\"VSL_KEEP_PROMPT\":\"1\"},\"keep_prompt\":true,\"kind\":\"shell\",\"place\":\"card https://two.test c1\",\"rows\":300,\"version\":\"ombrel 0.1.28\"}");
  EXPECT_NE(log().find("kept: shell " + std::to_string(id) + " started by the helper (a card)"), std::string::npos);
  // Another card is shown now: the old card's place is not the caller's.
  card = kept::ShownCard{"c2", "https://two.test"};
  // The caller's place is worked out from the card shown now, c2, so a shell owned by c1's place
  // is refused. The shell keeps running and is left to TearDown.
  EXPECT_EQ(call(kCardView, "kept_close", {{"id", id}}), json({{"err", "That terminal is not this page's."}}));
  EXPECT_EQ(kept::start(*app, place, 80, 24), base::Result<std::uint32_t>(std::unexpected("The card changed.")));
}

TEST_F(Shells, AnswersThatGiveNoShell) {
  // An id must be a whole JSON number from 1 to 4294967295. 4294967296 is one past what 32 bits
  // hold and would wrap to 0 if it were simply narrowed; the others are zero, negative, a string
  // and a fraction.
  for (const char* answer : {"{\"id\":0}", "{\"id\":-3}", "{\"id\":4294967296}", "{\"id\":\"7\"}", "{\"id\":1.5}"}) {
    scenario({{"term", {{"answer", {"a log line", answer, "not json"}}}}});
    EXPECT_EQ(call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"err", "The helper gave no shell."}}))
        << answer;
  }
  EXPECT_TRUE(kept::with_saved(*app, [](kept::Saved& s) { return s.owners.empty(); }));
  // The largest id is accepted, and the lines around it that are not JSON are passed over.
  scenario({{"term", {{"answer", {"starting", "{\"id\":4294967295}", "done."}}}}});
  EXPECT_EQ(call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"ok", 4294967295u}}));
  // The answer was canned and no host stands behind this id, so its owner entry is taken out by
  // hand.
  kept::with_saved(*app, [](kept::Saved& s) { s.owners.clear(); });
  // The helper's failure text reaches the page with the blanks and newlines at both ends trimmed.
  scenario({{"term", {{"fail", "  \n the helper's words \n "}}}});
  EXPECT_EQ(call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"err", "the helper's words"}}));
  // No output at all is told apart from output without a usable id, which gives "The helper gave
  // no shell."
  scenario({{"term", {{"answer", json::array()}}}});
  EXPECT_EQ(call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}}), json({{"err", "The helper gave no answer."}}));
}

TEST_F(Shells, CloseFallsBackToTheHostAndThenToNoOne) {
  auto opened = call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  auto id = opened["ok"].get<std::uint32_t>();
  // With keep set, the helper leaves the shell running and closes nothing, so end_shell has to end
  // the host itself.
  scenario({{"term", {{"keep", true}}}});
  kept::end_shell(*app, id, "a test's words");
  auto n = std::to_string(id);
  EXPECT_NE(log().find("kept: the helper found no shell " + n + " to close; the app looks once more"), std::string::npos);
  EXPECT_NE(log().find("kept: shell " + n + " closed by Ombrel: a test's words; ended by the app"), std::string::npos);
  // The second close is meant to find no host, so the test first waits for the socket to go;
  // otherwise the host might still be there to answer.
  ASSERT_TRUE(eventually([&] { return !fs::exists(keeper / (n + ".sock")); }));
  own(id, "drawer");
  kept::end_shell(*app, id, "again");
  EXPECT_NE(log().find("kept: shell " + n + " closed by Ombrel: again; ended by no one: its host was already gone"),
            std::string::npos);
}

TEST_F(Shells, LookingAtAGoneShellRemovesItsThreeFiles) {
  fs::create_directories(keeper);
  // The .sock here is an ordinary file that nothing listens on, so the look finds the host gone
  // rather than slow to answer.
  for (const char* f : {"5.sock", "5.log", "5.json"}) spit(keeper / f, "x");
  auto look = kept::look_shell(*app, 5);
  ASSERT_EQ(look.is, kept::Probed::Is::Gone);
  EXPECT_TRUE(look.words.starts_with("its host is gone (")) << look.words;
  for (const char* f : {"5.sock", "5.log", "5.json"}) EXPECT_FALSE(fs::exists(keeper / f)) << f;
  // Shell 6 has no files at all and gets the same verdict as one with leftovers.
  auto missing = kept::look_shell(*app, 6);
  EXPECT_TRUE(missing.is == kept::Probed::Is::Gone &&
              missing.words.starts_with("its host is gone ("));
}

TEST_F(Shells, ThePlacementAnswerForgetsEndedShellsWithOneSave) {
  auto opened = call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  auto live = opened["ok"].get<std::uint32_t>();
  // Neither 4000 nor 3000 has a host, so the drawer's placement must forget both. Shell 9 has none
  // either, but it belongs to a card, and the drawer's call must leave it alone.
  own(4000, "drawer");
  own(3000, "drawer");
  own(9, "card https://one.test c9");
  kept::with_saved(*app, [](kept::Saved& s) {
    s.left[12] = {"card c", std::nullopt};
    s.left[3] = {"card d", "vim"};
    s.workspace = json{{"live", "old"}, {"tabs", 1}};
    s.carried = {"m2", "m1"};
  });
  auto place = call(kDrawerView, "kept_place");
  ASSERT_TRUE(place.contains("ok")) << place;
  auto& info = place["ok"];
  EXPECT_EQ(info["kind"], "drawer");
  EXPECT_EQ(info["card"], nullptr);
  ASSERT_EQ(info["shells"].size(), 1u);
  EXPECT_EQ(info["shells"][0]["id"], live);
  EXPECT_TRUE(info["shells"][0]["started"].is_number_integer());
  // The left list comes out by ascending id, 3 before 12, although 12 was stored first; carried
  // below keeps its stored order, m2 before m1.
  EXPECT_EQ(info["left"], json::parse(R"([{"id":3,"card":"card d","program":"vim"},{"id":12,"card":"card c","program":null}])"));
  // The stored live value "old" is answered as false, while tabs passes through unchanged.
  EXPECT_EQ(info["workspace"], json({{"live", false}, {"tabs", 1}}));
  EXPECT_EQ(info["carried"], json({"m2", "m1"}));
  EXPECT_EQ(info["unavailable"], nullptr);
  EXPECT_EQ(info["clip"], nullptr);
  EXPECT_EQ(info["drawer"], json({{"open", false}, {"full", false}}));
  EXPECT_NE(log().find("kept: shell 3000 found ended, not closed by Ombrel's terminals: its host is gone ("),
            std::string::npos);
  EXPECT_NE(log().find("; forgotten (the drawer)"), std::string::npos);
  // The file is read rather than the record in memory, which shows that kept_place itself saved
  // the forgetting.
  auto on_disk = kept::read_saved(slurp(keeper / "ombrel.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_FALSE(on_disk->owners.contains(3000));
  EXPECT_FALSE(on_disk->owners.contains(4000));
  EXPECT_TRUE(on_disk->owners.contains(9));
  // A card view sees none of the drawer's lists.
  card = kept::ShownCard{"c9", "https://one.test"};
  auto card_place = call(kCardView, "kept_place");
  ASSERT_TRUE(card_place.contains("ok"));
  EXPECT_EQ(card_place["ok"]["kind"], "card");
  EXPECT_EQ(card_place["ok"]["card"], "c9");
  EXPECT_EQ(card_place["ok"]["left"], json::array());
  EXPECT_EQ(card_place["ok"]["workspace"], nullptr);
}

// The values the helper gets for its environment stay out of the log and
// the layout file.
// A host that answers late (here a stopped one) is not taken for ended: the
// place keeps it, with nothing known of it yet, and once it answers again it
// is the same shell, not one started outside the app.
TEST_F(Shells, AHostThatHasNotAnsweredKeepsItsPlace) {
  auto opened = call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened.contains("ok")) << opened;
  const auto id = opened["ok"].get<std::uint32_t>();
  auto look = kept::look_shell(*app, id);
  ASSERT_EQ(look.is, kept::Probed::Is::Alive) << look.words;
  const pid_t host = look.hello["pid"].get<pid_t>();
  // A stopped process keeps its listening socket open, so connecting is not refused as it is for a
  // dead host; only the answer fails to come.
  ASSERT_EQ(::kill(host, SIGSTOP), 0);
  auto place = call(kDrawerView, "kept_place");
  // The host is woken before the next assertion, since a failed ASSERT returns at once and would
  // leave it stopped.
  ASSERT_EQ(::kill(host, SIGCONT), 0);
  ASSERT_TRUE(place.contains("ok")) << place;
  EXPECT_EQ(place["ok"]["shells"], json::parse(R"([{"id":)" + std::to_string(id) +
                                               R"(,"title":null,"cwd":null,"started":null}])"));
  const auto n = std::to_string(id);
  EXPECT_NE(log().find("kept: shell " + n + " its host did not answer ("), std::string::npos)
      << log();
  EXPECT_NE(log().find("); kept in the drawer\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("found ended"), std::string::npos) << log();
  EXPECT_TRUE(kept::with_saved(*app, [&](kept::Saved& s) { return s.owners.contains(id); }));
  // Awake again, it answers as before.
  place = call(kDrawerView, "kept_place");
  ASSERT_TRUE(place.contains("ok")) << place;
  ASSERT_EQ(place["ok"]["shells"].size(), 1u);
  EXPECT_TRUE(place["ok"]["shells"][0]["started"].is_number_integer());
  // The shell never lost its owner entry, so there is nothing for adopt to take in.
  EXPECT_FALSE(kept::adopt(*app));
  end_every_shell();
}

TEST_F(Shells, TheRequestsEnvironmentReachesNeitherTheLogNorTheLayout) {
  ::setenv("OMBREL_HOME", "/secret-home-value", 1);
  // The variable is set only around this call and cleared before the first assertion that can
  // return early, so a failure does not leave it set.
  auto opened = call(kDrawerView, "kept_open", {{"cols", 80}, {"rows", 24}});
  ::unsetenv("OMBREL_HOME");
  ASSERT_TRUE(opened.contains("ok")) << opened;
  // This shows the value really was sent, without which the two absence checks below would prove
  // nothing. at() throws if no request was recorded.
  EXPECT_NE(requests().at(0).find("\"OMBREL_HOME\":\"/secret-home-value\""), std::string::npos);
  EXPECT_EQ(log().find("secret-home-value"), std::string::npos);
  EXPECT_EQ(slurp(keeper / "ombrel.json").find("secret-home-value"), std::string::npos);
}

}  // namespace
