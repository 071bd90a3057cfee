// Signing in through the hosted account: the paths of each way, the account
// and its question as the service's page reports them, the waiting list it
// collects, and the person's answers on the question screen.
#include "sign_in/sign_in.h"

#include <gtest/gtest.h>

#include "account/hosted.h"
#include "fakes/server/server.h"
#include "ombrels/tests/temp_app.h"

namespace sign_in {
namespace {

using ombrels_test::TempApp;
namespace screen = app::screen;

// Runs each row through `sign_in_path` and compares a single text, so paths and refusals fit in
// one table.
TEST(SignInPath, ByTable) {
  struct Row {
    std::string with;
    std::optional<std::string> email;
    std::string answer;  // the path, or "!" and the refusal
  };
  const std::string type = std::string("!") + kTypeEmail;
  const std::string no_way = std::string("!") + kNoSuchWay;
  // The two long rows stand on either side of the limit: "@example.com" is 12 bytes, so 242
  // letters make 254 and pass, while 243 make 255 and are refused. The literal with "cole.fr" is
  // split because the c would otherwise be read as another hex digit of the escape before it. The
  // refused rows with escapes put a tab, a no-break space and control characters inside the
  // address, where trimming does not reach.
  const Row rows[] = {
      {"email", "me@example.com", "/?sign_in=email&email=me%40example.com"},
      {"email", " \t me+x@example.com\xe2\x80\x83 ", "/?sign_in=email&email=me%2Bx%40example.com"},
      {"email", "\xc3\xa9l\xc3\xa8ve@" "\xc3\xa9" "cole.fr", "/?sign_in=email&email=%C3%A9l%C3%A8ve%40%C3%A9cole.fr"},
      {"email", "a.b-c_d*e@x", "/?sign_in=email&email=a.b-c_d*e%40x"},
      {"email", std::nullopt, type},
      {"email", "   ", type},
      {"email", "me example.com", type},
      {"email", "me@exa mple.com", type},
      {"email", "me@exa\tmple.com", type},
      {"email", "me@exa\xc2\xa0mple.com", type},
      {"email", "me@exa\xc2\x85mple.com", type},
      {"email", "me@exa\x7fmple.com", type},
      {"email", std::string(242, 'a') + "@example.com", "/?sign_in=email&email=" + std::string(242, 'a') + "%40example.com"},
      {"email", std::string(243, 'a') + "@example.com", type},
      {"github", "ignored", "/?sign_in=github"},
      {"google", std::nullopt, "/?sign_in=google"},
      {"GitHub", std::nullopt, no_way},
      {"", std::nullopt, no_way},
  };
  for (const auto& r : rows) {
    auto got = sign_in_path(r.with, r.email);
    EXPECT_EQ(got ? *got : "!" + got.error(), r.answer) << r.with << " " << r.email.value_or("-");
  }
}

// `prefs()` loads afresh on each call, so the checks see what `said` stored. `on_server` sets the
// one kind of screen from which `said` may ask its question.
struct Said : ::testing::Test {
  TempApp t;
  prefs::Prefs prefs() { return t.app->prefs().load(); }
  void on_server() { t.app->set_screen(screen::Server{}); }
};

TEST_F(Said, AnEmptyEmailForgetsTheAccount) {
  t.app->prefs().edit([](prefs::Prefs& p) { p.account = account::Account{"me@x.example", {}}; });
  on_server();
  // Spaces and a tab trim to nothing, so the account goes and the server given alongside is not
  // looked at.
  said(t.app, " \t ", {{"Box", "https://box.example"}});
  EXPECT_EQ(prefs().account, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<screen::Server>(t.app->screen()));
}

// Seven servers go in, three are kept and two are asked about: the held one stays in the account's
// list but is left out of the question.
TEST_F(Said, KeepsTheListCleanedAndAsksOnceWhileOnAServer) {
  t.hold("https://held.example");
  t.app->prefs().edit([](prefs::Prefs& p) {
    // Organisations are stored under the service's own origin, which is where `said` looks for the
    // names it shows with the question.
    p.seen_orgs[account::hosted_origin()] = {{"o-1", "Crew"}, {"o-2", "Band"}};
  });
  // The last name is 79 letters, two spaces and an x. The cut falls among the spaces and the trim
  // after it removes what is left of them, so exactly the 79 letters remain.
  std::vector<account::Remembered> given = {
      {"  Box  ", "https://Box.Example/x"},
      {"Box again", "https://box.example"},       // the same server: the first is kept
      {"   ", "https://blank.example"},           // no name left
      {"Plain", "http://plain.example"},          // not https
      {"The account", account::hosted_origin()},  // the service itself
      {"Held", "https://held.example"},
      {std::string(79, 'n') + "  x", "https://long.example"},
  };
  on_server();
  said(t.app, "  me@x.example ", given);
  const std::vector<account::Remembered> kept = {{"Box", "https://box.example"},
                                                 {"Held", "https://held.example"},
                                                 {std::string(79, 'n'), "https://long.example"}};
  EXPECT_EQ(prefs().account, (account::Account{"me@x.example", kept}));
  const app::Screen shown = t.app->screen();
  auto* asking = std::get_if<screen::YourOmbrels>(&shown);
  ASSERT_NE(asking, nullptr);
  EXPECT_EQ(asking->email, "me@x.example");
  // Entry 1 of the kept list is the server held at the start.
  EXPECT_EQ(asking->ombrels, (std::vector<account::Remembered>{kept[0], kept[2]}));
  EXPECT_EQ(asking->orgs, (std::vector<std::string>{"Crew", "Band"}));
  EXPECT_EQ(asking->error, std::nullopt);
  EXPECT_NE(t.log().find(" account: me@x.example remembers 2 Ombrel(s) this computer does not "
                         "hold: asking which it works for\n"),
            std::string::npos)
      << t.log();
  // Showing the question does not count as an answer; that waits for `tick_ombrels`.
  EXPECT_FALSE(prefs().ombrels_asked);
}

// Entries s0 to s59 are all valid and different, so only the cap can shorten the list, and it
// keeps them from the front: s49 is the fiftieth.
TEST_F(Said, KeepsTheFirstFifty) {
  std::vector<account::Remembered> given;
  for (int i = 0; i < 60; ++i)
    given.push_back({"S" + std::to_string(i), "https://s" + std::to_string(i) + ".example"});
  said(t.app, "me@x.example", given);
  auto kept = prefs().account->ombrels;
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back().address, "https://s49.example");
}

// Covers the two reasons for not asking, one after the other: first the wrong screen, then a
// question already answered.
TEST_F(Said, ScreensOtherThanAServerPageAreLeftAlone) {
  t.app->set_screen(screen::SignIn{});
  said(t.app, "me@x.example", {{"Box", "https://box.example"}});
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(t.app->screen()));
  EXPECT_TRUE(prefs().account.has_value());
  // Still false, so the question can come later when a server is shown.
  EXPECT_FALSE(prefs().ombrels_asked);
  // Asked already: the question never comes again.
  t.app->prefs().edit([](prefs::Prefs& p) { p.ombrels_asked = true; });
  on_server();
  said(t.app, "me@x.example", {{"Box", "https://box.example"}});
  EXPECT_TRUE(std::holds_alternative<screen::Server>(t.app->screen()));
}

// The account's only server is the one this computer has chosen, which counts as known although
// `hold` was not called for it.
TEST_F(Said, NothingToAskMarksTheQuestionAnswered) {
  t.app->set_origin("https://chosen.example");
  on_server();
  said(t.app, "me@x.example", {{"Chosen", "https://chosen.example"}});
  EXPECT_TRUE(prefs().ombrels_asked);
  EXPECT_TRUE(std::holds_alternative<screen::Server>(t.app->screen()));
}

// The second call shows that the first one emptied the stored list and did not just read it.
TEST(TakeToRemember, AnswersTheWaitingListOnce) {
  TempApp t;
  t.app->prefs().edit([](prefs::Prefs& p) { p.to_remember = {{"Box", "https://box.example"}}; });
  EXPECT_EQ(take_to_remember(*t.app),
            (std::vector<account::Remembered>{{"Box", "https://box.example"}}));
  EXPECT_TRUE(take_to_remember(*t.app).empty());
}

TEST(AddRemembered, OnlyTheAccountsOwnServersAndOnlyWhenTheyAnswer) {
  TempApp t;
  // This server does run and answer; it only has no app file to give.
  fakes::Server gone(fakes::Server::Scheme::Http);
  const std::string address = gone.origin();
  // No account is stored yet, so the address is refused as not listed.
  EXPECT_EQ(add_remembered(t.app, address).error(), kNotListed);
  // The account is written straight into the preferences because `said` would drop a plain http
  // address.
  t.app->prefs().edit([&](prefs::Prefs& p) {
    p.account = account::Account{"me@x.example", {{"Gone", address}}};
  });
  // The comparison is by exact text, so one added slash makes it another address.
  EXPECT_EQ(add_remembered(t.app, address + "/").error(), kNotListed);
  auto refused = add_remembered(t.app, address);  // it answers 404 for the app file
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), server::Reach::words(server::Reach{server::Reach::NotOmbrel{}}, address));
  // The refused attempts leave `others` as it is in fresh preferences.
  EXPECT_TRUE(prefs::Prefs{}.others == t.app->prefs().load().others);
}

// First a call from another screen, which must return before it marks the question answered, then
// a call from the question screen with an address it does not list.
TEST(TickOmbrels, OnlyFromTheQuestionScreen) {
  TempApp t;
  t.app->set_screen(screen::SignIn{});
  tick_ombrels(t.app, {"https://box.example"});
  EXPECT_FALSE(t.app->prefs().load().ombrels_asked);
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(t.app->screen()));

  // Origins not on the screen are ignored; nothing ticked leaves the screen.
  t.app->set_screen(screen::YourOmbrels{"me@x.example", {{"Box", "https://box.example"}}, {}, {}});
  tick_ombrels(t.app, {"https://other.example"});
  EXPECT_TRUE(t.app->prefs().load().ombrels_asked);
  EXPECT_TRUE(std::holds_alternative<screen::SignIn>(t.app->screen()));  // no server is chosen
}

// Both ticked servers answer without being an Ombrel, so both fail and are listed again. The third
// is not ticked: it is never fetched and drops off the new screen.
TEST(TickOmbrels, ServersThatCannotBeReachedStayWithTheirReasons) {
  TempApp t;
  fakes::Server a(fakes::Server::Scheme::Http), b(fakes::Server::Scheme::Http);
  const std::vector<account::Remembered> listed = {
      {"A", a.origin()}, {"B", b.origin()}, {"C", "https://c.example"}};
  t.app->set_screen(screen::YourOmbrels{"me@x.example", listed, {"Crew"}, {}});
  tick_ombrels(t.app, {a.origin(), b.origin()});
  const app::Screen shown = t.app->screen();
  auto* asking = std::get_if<screen::YourOmbrels>(&shown);
  ASSERT_NE(asking, nullptr);
  EXPECT_EQ(asking->ombrels, (std::vector<account::Remembered>{listed[0], listed[1]}));
  EXPECT_EQ(asking->orgs, std::vector<std::string>{"Crew"});
  // Builds the expected text with the same function the code uses, so the test does not depend on
  // the wording.
  const auto words = [](const std::string& o) {
    return server::Reach::words(server::Reach{server::Reach::NotOmbrel{}}, o);
  };
  // The reasons follow the order of the screen's list and are joined by one space.
  EXPECT_EQ(asking->error, words(a.origin()) + " " + words(b.origin()));
  // That line is logged only after a fetch succeeds, so its absence shows neither server went on
  // to be held.
  EXPECT_EQ(t.log().find("ticked on this computer"), std::string::npos);
}

}  // namespace
}  // namespace sign_in

#include "sign_in/commands.h"

namespace sign_in {
namespace {

// Reads through the library's `get`, which also proves that it finds `from_json` next to the type.
TEST(RememberedFromAPage, MissingKeysAreEmptyOthersIgnored) {
  auto r = nlohmann::json::parse(R"({"address": "https://box.example", "extra": 1})")
               .get<account::Remembered>();
  EXPECT_EQ(r, (account::Remembered{"", "https://box.example"}));
  EXPECT_EQ(nlohmann::json::object().get<account::Remembered>(), account::Remembered{});
  // A key that is present must hold a text: the number 5 is refused, not turned into "5" or taken
  // as missing.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"name": 5})").get<account::Remembered>(),
               nlohmann::json::exception);
  // An array has no keys to miss, so it must be refused outright and not read as an empty entry.
  EXPECT_THROW((void)nlohmann::json::parse(R"(["Box"])").get<account::Remembered>(),
               nlohmann::json::exception);
}

}  // namespace
}  // namespace sign_in
