// Adding this computer to a server and the remote terminals switch, against
// the fake helper program serving the chosen server, with the dialog
// answered by the test.
#include "account/hosted.h"
#include "bridge/add_computer.h"
#include "bridge/enrol.h"
#include "bridge/guards.h"
#include "bridge/remote_terminals.h"
#include "bridge/tests/sign_in_fixture.h"
#include "helper/keeper.h"

namespace sign_in_test {
namespace {

const std::string kChosenServer = "https://chosen.example";
const desktop_main::Caller kPage{"main", "main", kChosenServer + "/settings"};

// Adds a running keeper for the chosen server to the sign-in fixture. A test calls start() first,
// then sends its calls through start_with() or remote() and compares the answer with what the fake
// helper recorded and what the dialog was asked.
struct HelperAsks : SignInTest {
  // The chosen server's helper, the fake, started with `scenario`.
  void start(nlohmann::json scenario) {
    // Written before the keeper starts, so the scenario file is complete whenever the helper
    // program reads it.
    set_scenario(std::move(scenario));
    app_->set_origin(kChosenServer);
    server::ServerFile file;
    file.name = "Chosen";
    file.web = "https://web.chosen.example";
    file.api = "https://api.chosen.example";
    file.anon_key = "anon-1";
    // add_computer_start takes the web and api addresses and the key from this file; with none set
    // it answers kFileNotRead.
    app_->server_file.set(file);
    auto shipped = app_->find_shipped();
    // A failed ASSERT leaves start() but not the test that called it, which goes on with the
    // failure recorded.
    ASSERT_TRUE(shipped) << shipped.error();
    auto keeper = helper::Keeper::make(app_->home(), *shipped, app_->log_file(),
                                       [](const nlohmann::json&) {}, helper::copy_installer(),
                                       clock());
    keeper.start();
    app_->keeper.set(keeper);
    // The keeper reaches "running" while the loop turns, so the test pumps instead of blocking;
    // calls made earlier might find no helper ready.
    ASSERT_TRUE(pump_until([&] { return keeper.state().state == "running"; }))
        << keeper.state().state;
  }
  std::string start_with(std::optional<std::string> name) {
    return call(kPage, [&](desktop_main::Reply r) {
      bridge::add_computer_start(kPage, *app_, name, std::move(r));
    });
  }
  std::string remote(const std::string& origin, std::optional<bool> on) {
    return call(kScreens, [&](desktop_main::Reply r) {
      bridge::remote_terminals(kScreens, *app_, origin, on, std::move(r));
    });
  }
  // The dialog's answer callback appends to asked_ under mu_, so the size is read under the same
  // lock.
  std::size_t asked() {
    std::lock_guard lock(mu_);
    return asked_.size();
  }
};

TEST_F(HelperAsks, AddComputerStartByName) {
  start({{"answers",
          {{"login-start",
            {{"reply", {{"ok", true}, {"code", "C-1"}, {"name", "Desk"}, {"system", "linux"}}}}}}}});
  const std::string ok = R"(ok {"code":"C-1","name":"Desk","system":"linux"})";
  const std::string bad = std::string("err ") + bridge::kBadName;
  // 80 two-byte characters make 160 bytes; e81 is one character over. The pair shows that the
  // limit of 80 counts characters, not bytes.
  std::string e80, e81;
  for (int i = 0; i < 80; ++i) e80 += "\xc3\xa9";
  e81 = e80 + "\xc3\xa9";
  struct Row {
    std::optional<std::string> name;
    std::string answer;
    std::optional<std::string> sent;  // the "name" the helper got; none: no key
  };
  // White space around a name is trimmed before it is measured, U+3000 included, so 80 x's with
  // blanks on both sides pass. A blank name counts as none. Control characters inside a name
  // refuse it, among them U+0085, written here as c2 85.
  const Row rows[] = {
      {"  Desk  ", ok, "Desk"},
      {" \t ", ok, std::nullopt},
      {std::nullopt, ok, std::nullopt},
      {e80, ok, e80},
      {" " + std::string(80, 'x') + "\xe3\x80\x80", ok, std::string(80, 'x')},
      {e81, bad, {}},
      {"Desk\tTwo", bad, {}},
      {"Desk\nTwo", bad, {}},
      {"Desk\x7fTwo", bad, {}},
      {"Desk\xc2\x85Two", bad, {}},
  };
  std::vector<std::optional<std::string>> expected;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name.value_or("<none>"));
    EXPECT_EQ(start_with(r.name), r.answer);
    // Refused names must not reach the helper, so just the accepted rows add an expected request:
    // five of the ten.
    if (r.answer == ok) expected.push_back(r.sent);
  }
  auto requests = sent("login-start");
  // The loop indexes expected by request, so a different count has to stop the test here.
  ASSERT_EQ(requests.size(), expected.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& req = requests[i];
    EXPECT_EQ(req["web"], "https://web.chosen.example");
    EXPECT_EQ(req["api"], "https://api.chosen.example");
    EXPECT_EQ(req["anonKey"], "anon-1");
    // An absent key and an empty name are different things to the helper: a row without a name
    // must send no "name" at all.
    if (expected[i])
      EXPECT_EQ(req.value("name", "<absent>"), *expected[i]) << i;
    else
      EXPECT_FALSE(req.contains("name")) << i;
  }
  // Each added name was asked about first, in the app's own words.
  std::lock_guard lock(mu_);
  // Reads asked_ directly because asked() would lock mu_ a second time, and std::mutex is not
  // recursive. The count also shows that the refused names raised no dialog.
  ASSERT_EQ(asked_.size(), expected.size());
  EXPECT_EQ(asked_[0].title, "Run agents on this computer?");
  // The name in the question is the server file's "Chosen", not the computer name that the page
  // passed. The dereference relies on the chosen server not being the hosted one, for which
  // enrol_question gives nullopt.
  EXPECT_EQ(asked_[0].message, *bridge::enrol_question(kChosenServer, account::hosted_origin(), "Chosen"));
  EXPECT_EQ(asked_[0].ok_label, "Let it");
  EXPECT_EQ(asked_[0].cancel_label, "Don't");
  EXPECT_EQ(asked_[0].kind, framework::plugins::MessageDialog::Kind::Warning);
}

// Covers the ways a start ends without a fresh yes: refused in the dialog, unasked for the hosted
// origin, called from the wrong page, and called without a server file. The counts of dialogs and
// requests carry over from step to step.
TEST_F(HelperAsks, AddComputerRefusedHereAndHostedWithoutAQuestion) {
  start({{"answers", {{"login-start", {{"reply", {{"ok", true}, {"code", 42}}}}}}}});
  let_it_ = false;
  EXPECT_EQ(start_with("Desk"), std::string("err ") + bridge::kSaidNo);
  EXPECT_NE(log().find(" bridge: adding this computer to " + kChosenServer + " was refused here\n"),
            std::string::npos);
  EXPECT_TRUE(sent("login-start").empty());
  EXPECT_EQ(asked(), 1u);

  // The hosted account service's own page adds this computer unasked; a
  // code that is no text comes back empty.
  account::set_hosted_origin(kChosenServer);
  // let_it_ is still false, so an ok answer here means the dialog was not consulted. The reply's
  // code is the number 42 and its name and system are missing; all three come back as empty text.
  EXPECT_EQ(start_with("Desk"), R"(ok {"code":"","name":"","system":""})");
  // Put back at once, so the chosen server is an ordinary one again for the calls that follow.
  account::set_hosted_origin(std::nullopt);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(sent("login-start").size(), 1u);

  // Not from a server's page, or with its file not read yet.
  EXPECT_EQ(call(kScreens, [&](desktop_main::Reply r) {
              bridge::add_computer_start(kScreens, *app_, std::nullopt, std::move(r));
            }),
            std::string("err ") + bridge::kNotOurPage);
  // The dialog would still say no, so getting kFileNotRead rather than kSaidNo shows that the
  // missing file is noticed first.
  app_->server_file.set(std::nullopt);
  EXPECT_EQ(start_with("Desk"), std::string("err ") + bridge::kFileNotRead);
}

TEST_F(HelperAsks, AddComputerWaitAnswersTheComputerRecord) {
  start({});
  auto wait = [&] {
    return call(kPage, [&](desktop_main::Reply r) { bridge::add_computer_wait(kPage, *app_, std::move(r)); });
  };
  EXPECT_EQ(wait(), "ok null");
  // The record's "machine" value comes back as "id". Before the file exists the same call succeeds
  // with null.
  ombrels_test::TempApp::write(app_->home() / "machine.json", R"({"machine": "m-7", "name": "Desk"})");
  EXPECT_EQ(wait(), R"(ok {"id":"m-7","name":"Desk"})");
  // Both waits went to the helper, including the one that answered null.
  EXPECT_EQ(sent("login-collect").size(), 2u);
}

TEST_F(HelperAsks, RemoteTerminalsAsksOrSets) {
  // "on" is the text "yes", not a boolean, so it is answered as false, while "at" is passed
  // through.
  start({{"answers", {{"remote-terminals", {{"reply", {{"ok", true}, {"on", "yes"}, {"at", 5}}}}}}}});
  EXPECT_EQ(remote(kChosenServer, std::nullopt), R"(ok {"at":5,"on":false})");
  // Asking for the state without a value changes nothing and so leaves no line in the log.
  EXPECT_EQ(log().find("remote terminals:"), std::string::npos);
  EXPECT_EQ(remote(kChosenServer, false), R"(ok {"at":5,"on":false})");
  EXPECT_NE(log().find(" remote terminals: turned off for " + kChosenServer + " on the Ombrels screen\n"),
            std::string::npos);
  // The log line follows the value that was requested: it says "turned on" although the reply
  // still reads as off.
  EXPECT_EQ(remote(kChosenServer, true), R"(ok {"at":5,"on":false})");
  EXPECT_NE(log().find(" remote terminals: turned on for " + kChosenServer + " on the Ombrels screen\n"),
            std::string::npos);
  auto requests = sent("remote-terminals");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].contains("on"));
  EXPECT_EQ(requests[1]["on"], false);
  EXPECT_EQ(requests[2]["on"], true);

  // An origin without a keeper is refused before anything is sent, so the count of requests stays
  // at three.
  EXPECT_EQ(remote("https://other.example", true), std::string("err ") + bridge::kNoKeeper);
  EXPECT_EQ(sent("remote-terminals").size(), 3u);
  EXPECT_EQ(call(kPage, [&](desktop_main::Reply r) {
              bridge::remote_terminals(kPage, *app_, kChosenServer, std::nullopt, std::move(r));
            }),
            std::string("err ") + bridge::kOnlyScreens);
}

TEST_F(HelperAsks, RemoteTerminalsWaitsTwentySeconds) {
  start({{"answers", {{"remote-terminals", {{"silent", true}}}}}});
  // Uses its own Answer instead of call(), because the clock has to be moved between sending the
  // request and reading the answer.
  auto answer = std::make_shared<Answer>();
  bridge::remote_terminals(kScreens, *app_, kChosenServer, true,
                           desktop_main::Reply(std::make_unique<TestCall>(kScreens, app_, answer)));
  // The request waits on the clock for its 20 s; at 19 s it still waits.
  ASSERT_TRUE(pump_until([&] {
    auto target = clock().monotonic() + 20s;
    for (auto d : clock().waiting())
      if (d == target) return true;
    return false;
  }));
  step(19s);
  EXPECT_FALSE(answer->came());
  step(1s);
  ASSERT_TRUE(pump_until([&] { return answer->came(); }));
  EXPECT_EQ(answer->wait(), std::string("err ") + helper::kNoAnswer);
  // A switch that was never confirmed must not be logged as turned.
  EXPECT_EQ(log().find("remote terminals: turned"), std::string::npos);
}

}  // namespace
}  // namespace sign_in_test
