// The own screens' commands by table: the screen each leaves behind, the
// server it chooses or holds, and its refusals.
#include "app_shell/screens.h"

#include "account/hosted.h"
#include "app/screen.h"
#include "bridge/guards.h"
#include "bridge/tests/sign_in_fixture.h"
#include "sign_in/sign_in.h"

namespace sign_in_test {
namespace {

namespace screen = app::screen;
using app::Screen;

// Fixture with two local HTTP servers. `box` serves an app file under the name "Box", so reaching
// it succeeds; `blank` has no app file set up and so stands for an address that answers but is not
// an Ombrel.
struct Screens : SignInTest {
  fakes::Server box{fakes::Server::Scheme::Http}, blank{fakes::Server::Scheme::Http};
  void SetUp() override {
    SignInTest::SetUp();
    box.serve("/ombrel-app.json", app_file("Box"), 200, "application/json");
  }
  // Screens are compared as their JSON text, which gives one plain comparison for all kinds of
  // screen and a readable mismatch.
  std::string shown() { return app::to_json(app_->screen()); }
  // connect_server answers through a Reply and not by its return value. `call` supplies that Reply
  // and gives back the answer as text, "ok " and the JSON value or "err " and the message, which
  // is the form the rows expect.
  std::string connect(const std::string& address) {
    return call(kScreens, [&](desktop_main::Reply r) {
      app_shell::connect_server(kScreens, *app_, address, std::move(r));
    });
  }
  // Loads the preferences anew at each call, so a check after a command sees what that command
  // stored.
  prefs::Prefs prefs() { return app_->prefs().load(); }
};

std::string json(const Screen& s) {
  return app::to_json(s);
}

TEST_F(Screens, ConnectServerConfirmsOrChooses) {
  // The where screen as it stands while a server is being added: no address, no message, and the
  // fourth field set. The "changing" row below sets the third field in its place.
  const Screen adding = screen::Where{std::nullopt, std::nullopt, false, true, true};
  struct Row {
    std::string name;
    std::optional<std::string> chosen;
    Screen before;
    std::string address;
    std::string answer;
    std::optional<Screen> after;  // none: the server is chosen
  };
  // The refusal is built from the same function the app uses, with the fake server's own origin in
  // it, so the test does not repeat the wording.
  const std::string words =
      server::Reach::words(server::Reach{server::Reach::NotOmbrel{}}, blank.origin());
  // The rows without a chosen server must come first: the loop sets the app's origin but does not
  // clear it, and the third row itself chooses a server. The fourth row also shows how an address
  // is split: "/join/abc?k=1#x" after the origin becomes the path "/join/abc?k=1", with the query
  // kept and the fragment dropped.
  const Row rows[] = {
      {"no address", std::nullopt, adding, "http://", "err " + server::origin_of("http://").error(),
       adding},
      {"no app file", std::nullopt, adding, blank.origin(), "err " + words, adding},
      {"adding with nothing chosen", std::nullopt, adding, box.origin(), "ok null", std::nullopt},
      {"adding beside a chosen server", "https://chosen.example", adding,
       box.origin() + "/join/abc?k=1#x", "ok null",
       screen::Confirm{box.origin(), "Box", "/join/abc?k=1", true}},
      {"changing", "https://chosen.example",
       screen::Where{"https://chosen.example", std::nullopt, true, false, true}, box.origin(),
       "ok null", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.chosen) app_->set_origin(*r.chosen);
    app_->set_screen(r.before);
    EXPECT_EQ(connect(r.address), r.answer);
    // With an expected screen the command has either refused or asked for confirmation, and the
    // screen tells which. Without one the server must have been chosen, so the stored preference
    // is checked instead.
    if (r.after) {
      EXPECT_EQ(shown(), json(*r.after));
    } else {
      EXPECT_EQ(prefs().server, box.origin());
      // The app's own origin is checked only where nothing was chosen before; for the "changing"
      // row the stored preference is the evidence.
      EXPECT_TRUE(r.chosen || app_->origin() == box.origin());
      // Choosing the first server goes on to reach it and show it; that
      // ends before the next row sets its screen.
      if (!r.chosen) {
        EXPECT_TRUE(pump_until([&] { return std::holds_alternative<screen::Server>(app_->screen()); }));
      }
    }
    // Without this the "changing" row could pass on the value the third row stored, since both
    // expect the origin of `box`.
    app_->prefs().edit([](prefs::Prefs& p) { p.server.reset(); });
  }
  // The same command from a page of the server itself. It runs in the main window, but its address
  // is not one of the own screens, so the guard refuses it although the server would be reachable.
  EXPECT_EQ(call(desktop_main::Caller{"main", "main", box.origin() + "/"},
                 [&](desktop_main::Reply r) {
                   app_shell::connect_server({"main", "main", box.origin() + "/"}, *app_,
                                             box.origin(), std::move(r));
                 }),
            std::string("err ") + bridge::kOnlyScreens);
}

TEST_F(Screens, ConfirmLink) {
  // The last field marks the link as adding a server. Here it is answered with no, so neither the
  // server nor the path "/join/x" may be taken up.
  const Screen confirm_adding = screen::Confirm{box.origin(), "Box", "/join/x", true};
  // Not on the confirm screen: nothing, and success.
  app_->set_screen(screen::SignIn{});
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, true)), "ok");
  // The screen must be untouched: an answer that arrives after the confirm screen has gone must
  // not choose anything.
  EXPECT_EQ(shown(), json(screen::SignIn{}));

  // No: back from the overlay (nothing chosen: the sign-in screen).
  app_->set_screen(confirm_adding);
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, false)), "ok");
  EXPECT_EQ(shown(), json(screen::SignIn{}));

  // Yes, not adding: the server is chosen.
  app_->set_screen(screen::Confirm{box.origin(), "Box", std::nullopt, false});
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, true)), "ok");
  // These checks follow without pumping, so the choice must be in the preferences and in the app
  // by the time confirm_link returns.
  EXPECT_EQ(prefs().server, box.origin());
  EXPECT_EQ(app_->origin(), box.origin());
}

// The confirm screen is in its adding form, yet the new server replaces the chosen one: the hosted
// service was chosen but no account was signed in to, so there is nothing to keep beside it.
TEST_F(Screens, ConfirmLinkReplacesAHostedServiceNobodySignedInTo) {
  app_->set_origin(account::hosted_origin());
  // The chosen server is held both in the running app and in the preferences; the test sets both
  // so that they agree.
  app_->prefs().edit([](prefs::Prefs& p) { p.server = account::hosted_origin(); });
  app_->set_screen(screen::Confirm{box.origin(), "Box", "/join/x", true});
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, true)), "ok");
  EXPECT_NE(log().find(" ombrels: nobody signed in to " + account::maker_domain() +
                       " here: " + box.origin() + " takes its place\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(prefs().server, box.origin());
  // The path of the link outlives the confirm screen as a preference, so the chosen server can be
  // opened at it.
  EXPECT_EQ(prefs().open_at, "/join/x");
  // An entry here would mean the hosted service had been kept as a second server instead of being
  // replaced.
  EXPECT_TRUE(prefs().others.empty());
}

// Unlike the test before, the chosen server is not the hosted service and has an organisation seen
// on it, so it must stay chosen while the new one joins it.
TEST_F(Screens, ConfirmLinkAddsBesideTheChosenServer) {
  set_scenario({{"hello", {{"event", "hello"}, {"state", "signed-out"}, {"talk", 1}}}});
  app_->set_origin("https://chosen.example");
  app_->prefs().edit([](prefs::Prefs& p) {
    p.server = "https://chosen.example";
    p.seen_orgs["https://chosen.example"] = {{"o-1", "Crew"}};
  });
  // A server that no longer answers is reported on the where screen.
  app_->set_screen(screen::Confirm{blank.origin(), "Gone", std::nullopt, true});
  // The command succeeds even though the server is no Ombrel: it only starts the reach. The
  // failure shows later as a screen, which is why the next check pumps.
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, true)), "ok");
  const std::string words =
      server::Reach::words(server::Reach{server::Reach::NotOmbrel{}}, blank.origin());
  EXPECT_TRUE(pump_until([&] {
    return shown() == json(screen::Where{blank.origin(), words, false, true, true});
  })) << shown();

  app_->set_screen(screen::Confirm{box.origin(), "Box", "/join/x", true});
  EXPECT_EQ(outcome(app_shell::confirm_link(kScreens, *app_, true)), "ok");
  // Adding also ends after the command has returned. The wait is an ASSERT because the comparisons
  // below mean nothing until the server has been added.
  ASSERT_TRUE(pump_until([&] { return !prefs().to_remember.empty(); }));
  EXPECT_EQ(prefs().others, (std::vector<prefs::OtherOmbrel>{{box.origin(), "Box"}}));
  // The two lists hold the same server with their fields in opposite order: address then name in
  // `others`, name then address in `to_remember`.
  EXPECT_EQ(prefs().to_remember, (std::vector<account::Remembered>{{"Box", box.origin()}}));
  EXPECT_EQ(prefs().server, "https://chosen.example");
}

TEST_F(Screens, SignInOmbrel) {
  const std::string hosted = account::hosted_origin();
  // An email of one space counts as no email.
  EXPECT_EQ(outcome(app_shell::sign_in_ombrel(kScreens, *app_, "email", " ")),
            std::string("err ") + sign_in::kTypeEmail);
  EXPECT_EQ(outcome(app_shell::sign_in_ombrel(kScreens, *app_, "fax", std::nullopt)),
            std::string("err ") + sign_in::kNoSuchWay);
  // Neither refusal may get as far as the log line, so a bad email or an unknown way is turned
  // down before signing in begins.
  EXPECT_EQ(log().find("signing in to Ombrel"), std::string::npos);

  // Nothing chosen: the hosted service is chosen at the way's path.
  EXPECT_EQ(outcome(app_shell::sign_in_ombrel(kScreens, *app_, "github", std::nullopt)), "ok");
  EXPECT_NE(log().find(" account: signing in to Ombrel (github)\n"), std::string::npos);
  EXPECT_EQ(prefs().server, hosted);
  EXPECT_EQ(app_->origin(), hosted);

  // Another server is chosen and the service is not held: refused.
  app_->set_origin("https://chosen.example");
  EXPECT_EQ(outcome(app_shell::sign_in_ombrel(kScreens, *app_, "google", std::nullopt)),
            "err This app already holds an Ombrel: add " + account::maker_domain() +
                " from Add another Ombrel\u2026.");
  EXPECT_EQ(app_shell::holds_one_already(),
            "This app already holds an Ombrel: add ombrel.dev from Add another Ombrel\xe2\x80\xa6.");
}

TEST_F(Screens, TheSimpleMoves) {
  const std::string chosen = "https://chosen.example", held = "https://held.example";
  using Do = std::function<base::Status()>;
  // The command is kept as a function so that it runs only after the loop has set the row's origin
  // and screen.
  struct Row {
    std::string name;
    std::optional<std::string> origin;  // the chosen server
    Screen before;
    Do command;
    std::string answer;
    Screen after;
  };
  const Screen where_changing = screen::Where{chosen, std::nullopt, true, false, true};
  const Row rows[] = {
      {"change_server from the unreachable screen of another server", chosen,
       screen::Unreachable{held, "down", 1},
       [&] { return app_shell::change_server(kScreens, *app_); }, "ok", screen::Ombrels{}},
      {"change_server from the chosen server's unreachable screen", chosen,
       screen::Unreachable{chosen, "down", 1},
       [&] { return app_shell::change_server(kScreens, *app_); }, "ok", where_changing},
      {"change_server with nothing chosen", std::nullopt, screen::Unreachable{held, "down", 1},
       [&] { return app_shell::change_server(kScreens, *app_); }, "ok", screen::Ombrels{}},
      {"change_server elsewhere", chosen, screen::SignIn{},
       [&] { return app_shell::change_server(kScreens, *app_); }, "ok", where_changing},
      {"back_to_sign_in with a chosen server", chosen, screen::Ombrels{},
       [&] { return app_shell::back_to_sign_in(kScreens, *app_); }, "ok", screen::Ombrels{}},
      {"back_to_sign_in with none", std::nullopt, screen::Ombrels{},
       [&] { return app_shell::back_to_sign_in(kScreens, *app_); }, "ok", screen::SignIn{}},
      {"without_account", std::nullopt, screen::SignIn{},
       [&] { return app_shell::without_account(kScreens, *app_); }, "ok",
       screen::Where{std::nullopt, std::nullopt, false, false, false}},
      {"show_ombrels for a held server", chosen, screen::SignIn{},
       [&] { return app_shell::show_ombrels(kScreens, *app_, held); }, "ok", screen::Ombrels{held}},
      {"show_ombrels for another", chosen, screen::SignIn{},
       [&] { return app_shell::show_ombrels(kScreens, *app_, held + "/"); }, "ok",
       screen::Ombrels{}},
      {"add_ombrel", chosen, screen::Ombrels{},
       [&] { return app_shell::add_ombrel(kScreens, *app_); }, "ok",
       screen::Where{std::nullopt, std::nullopt, false, true, true}},
      {"a server page may not", chosen, screen::SignIn{},
       [&] {
         // The caller is a page of the chosen server, so the guard must refuse it and leave the
         // screen as it was.
         return app_shell::without_account({"main", "main", chosen + "/"}, *app_);
       },
       std::string("err ") + bridge::kOnlyScreens, screen::SignIn{}},
  };
  // The held server is first put in the fixture's own record, then its list is copied to the app
  // under test, where show_ombrels looks for it.
  temp_.hold(held);
  app_->others.set(temp_.app->others.get());
  // The rows with no chosen server first: once chosen, a server stays chosen.
  std::vector<const Row*> order;
  for (const auto& r : rows)
    if (!r.origin) order.push_back(&r);
  for (const auto& r : rows)
    if (r.origin) order.push_back(&r);
  for (const Row* row : order) {
    const Row& r = *row;
    SCOPED_TRACE(r.name);
    if (r.origin) app_->set_origin(*r.origin);
    // Proves the order worked: a row without a chosen server would stop here if an earlier row had
    // left one behind.
    ASSERT_EQ(app_->origin(), r.origin);
    app_->set_screen(r.before);
    EXPECT_EQ(outcome(r.command()), r.answer);
    EXPECT_EQ(shown(), json(r.after));
  }
}

// These commands have the opposite guard to the others: a page of the server may call them and the
// own screens may not.
TEST_F(Screens, ServerPagesOpenTheServersScreenAndSayOrganisations) {
  const std::string chosen = box.origin();
  app_->set_origin(chosen);
  const desktop_main::Caller page{"main", "main", chosen + "/settings"};
  EXPECT_EQ(outcome(app_shell::manage_ombrels(kScreens, *app_)),
            std::string("err ") + bridge::kNotOurPage);
  EXPECT_EQ(outcome(app_shell::manage_ombrels(page, *app_)), "ok");
  // The list opens with the calling page's server picked, found from the page although its address
  // goes on to "/settings".
  EXPECT_EQ(shown(), json(screen::Ombrels{chosen}));
  EXPECT_NE(
      log().find(" ombrels: the page of " + chosen + " opens the Ombrels screen to remove it\n"),
      std::string::npos);
  EXPECT_TRUE(pump_until([&] { return handle_->window("main").has_value(); }));

  // Outside a door window the organisations are only kept.
  EXPECT_EQ(outcome(app_shell::say_orgs(page, *app_, {{"o-1", "Crew"}})), "ok");
  // The organisations are filed under the server's origin, not under the full address of the page
  // that told them.
  EXPECT_EQ(prefs().seen_orgs[chosen], (std::vector<prefs::Org>{{"o-1", "Crew"}}));
  EXPECT_EQ(outcome(app_shell::say_orgs(kScreens, *app_, {})),
            std::string("err ") + bridge::kNotOurPage);
}

// Without an account the answer is an empty list, not an error. With one, the chosen server counts
// as held, so of the account's two Ombrels only "Box" is left to offer.
TEST_F(Screens, AccountOmbrelsLeavesOutTheHeldOnes) {
  EXPECT_EQ(app_shell::account_ombrels(kScreens, *app_)->dump(), "[]");
  app_->set_origin("https://chosen.example");
  app_->prefs().edit([](prefs::Prefs& p) {
    p.account = account::Account{
        "me@x.example", {{"Chosen", "https://chosen.example"}, {"Box", "https://box.example"}}};
  });
  EXPECT_EQ(app_shell::account_ombrels(kScreens, *app_)->dump(),
            R"([{"address":"https://box.example","name":"Box"}])");
}

TEST_F(Screens, OpenOmbrelOnlyForKnownServersAndPathsInside) {
  app_->set_origin(box.origin());
  app_->server_file.set(server::ServerFile{});
  const std::string refused = std::string("err ") + app_shell::kNotOurs;
  // Servers are matched by exact origin: the trailing slash alone is enough for a refusal.
  EXPECT_EQ(outcome(app_shell::open_ombrel(kScreens, *app_, box.origin() + "/", std::nullopt)),
            refused);
  EXPECT_EQ(outcome(app_shell::open_ombrel(kScreens, *app_, "https://else.example", "/x")),
            refused);
  // "//else.example/" starts with a slash, but a browser reads it as another host, so a test for
  // the first slash alone would let the window leave the server.
  EXPECT_EQ(outcome(app_shell::open_ombrel(kScreens, *app_, box.origin(), "//else.example/")),
            "err Only a path inside Ombrel.");
  // Checked before the first success, so that none of the refusals above can have announced a
  // move.
  EXPECT_EQ(log().find("ombrels: the window moves to"), std::string::npos);
  // A page window that is not there cannot be moved.
  const desktop_main::Caller extra{"page-3", "page-3", box.origin() + "/"};
  EXPECT_EQ(outcome(app_shell::open_ombrel(extra, *app_, box.origin(), std::nullopt)),
            "err Webview page-3 not found");
  // From the own screens the main window goes there.
  EXPECT_EQ(outcome(app_shell::open_ombrel(kScreens, *app_, box.origin(), "/notes")), "ok");
  EXPECT_NE(log().find(" ombrels: the window moves to " + box.origin() + "\n"), std::string::npos);
  EXPECT_TRUE(pump_until([&] {
    auto view = handle_->webview("main");
    // The web view may not exist yet, or may have no address to give; both count as not there yet,
    // and the pump tries again.
    auto url = view ? view->url() : base::Result<std::string>(base::fail("none"));
    return url && *url == box.origin() + "/notes";
  }));
}

}  // namespace
}  // namespace sign_in_test
