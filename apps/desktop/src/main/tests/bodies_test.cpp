// The app's own bodies behind the dispatcher: checks that sit in front of a
// module's body are answered before the body runs.
#include "main/bodies.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/screen.h"
#include "bridge/guards.h"
#include "caffeine/caffeine.h"
#include "dispatch/dispatcher.h"
#include "main/tests/one_call.h"
#include "windows/tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using desktop_main::Caller;

using one_call::Answer;
using one_call::InlineTasks;
using one_call::OneCall;

// Turns a spawn into a test failure and drops the task. A test that hands this to the dispatcher
// shows that its commands answer before `invoke` returns, which is why it can read the answer at
// once without waiting.
class NoTasks : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()>) override { ADD_FAILURE() << "a sync command spawned"; }
};

// Runs three commands against three callers, nine calls in all. No server is chosen, yet the first
// two callers are told about their window, so the window check comes before the server check. Only
// "main" gets far enough to hear that there is no server.
TEST(Bodies, KeepAwakeAnswersServerPagesOnlyAndIsRefusedBeforeItsBodyRuns) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  // Home, data folder and log all sit in the test's own temporary folder, so the prefs and log of
  // one test never meet another's and one `remove_all` clears them.
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);

  struct Case {
    Caller caller;
    const char* refusal;
  };
  const Case cases[] = {
      {{"term-1", "term-1", "app://localhost/term.html"}, bridge::kNotOurWindow},
      {{"update", "update", "app://localhost/index.html"}, bridge::kNotOurWindow},
      {{"main", "main", "https://box.example/"}, bridge::kNoServer},
  };
  for (const char* command : {"caffeine_on", "caffeine_off", "caffeine_status"}) {
    for (const auto& c : cases) {
      Answer answer;
      // True here means the dispatcher took the command up, not that it succeeded: a refusal also
      // returns true and arrives through the call's `answer`.
      ASSERT_TRUE(dispatcher.invoke(command, [&] {
        return std::make_unique<OneCall>(command, c.caller, app, answer);
      }));
      // Exactly one answer per call: 0 would leave the page waiting for good, and 2 would mean
      // that a refusal did not stop the body from answering too.
      EXPECT_EQ(answer.count, 1) << command;
      EXPECT_FALSE(answer.ok) << command << " from " << c.caller.window;
      EXPECT_EQ(answer.value, c.refusal) << command << " from " << c.caller.window;
    }
  }
  // The refusals came first: the controller was never made.
  EXPECT_EQ(caffeine::get(*app), nullptr);
  fs::remove_all(root);
}

// Even the chosen server's own page may not remove that server. The calls from the app's screen
// pass that check and fail later, on what they ask for.
TEST(Bodies, RemovingAServerIsForTheAppsOwnScreensOnly) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  app->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  // Runs a spawned task on the spot instead of failing the test, so this command is free to spawn.
  InlineTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  struct Case {
    Caller caller;
    nlohmann::json args;
    bool ok;
    nlohmann::json answer;
  };
  // The first case names a server that is in use, so only the calling page can be the reason for
  // its refusal. The second names an origin the app does not know. The third leaves `origin` out;
  // its null `answer` means that the call must fail, with the wording left open.
  const Case cases[] = {
      {{"main", "main", "https://box.example/"}, {{"origin", "https://box.example"}}, false,
       bridge::kOnlyScreens},
      {{"main", "main", "app://localhost/index.html"},
       {{"origin", "https://x.example"}, {"next", nullptr}}, false,
       "That is not one of this app's Ombrels."},
      {{"main", "main", "app://localhost/index.html"}, {{"next", "https://x.example"}}, false,
       nullptr},
  };
  for (const auto& c : cases) {
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke("remove_ombrel", [&] {
      return std::make_unique<OneCall>("remove_ombrel", c.caller, app, answer, c.args);
    }));
    // Returns at once if the answer is already there, otherwise waits up to 20 seconds for another
    // thread to give it. After a timeout `count` is still 0 and the next check fails.
    answer.wait();
    EXPECT_EQ(answer.count, 1) << c.args;
    EXPECT_EQ(answer.ok, c.ok) << c.args;
    if (!c.answer.is_null()) {
      EXPECT_EQ(answer.value, c.answer) << c.args;
    }
  }
  // Nothing was removed: the chosen server stays.
  EXPECT_EQ(app->prefs().load().server, std::nullopt);
  EXPECT_EQ(app->origin(), "https://box.example");
  fs::remove_all(root);
}

// The update window's commands answer the server's page and the app's own
// screens in "main" and "update", and nobody else; the body runs only then.
TEST(Bodies, UpdateViewAndHelperMoveAnswerTheServerPageAndTheOwnScreensOnly) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  app->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  // The failure `helper_move_now` gives from its own body. The move fails for every caller in this
  // test, so this text is what tells a body that ran from a call refused before it.
  const std::string nothing_to_move =
      "This computer's helper already runs your server's build, or that build is not here yet.";
  struct Case {
    Caller caller;
    const char* refusal;  // null: the body answers
  };
  // Window and page must both fit. "card-term" is refused on an app page, and "main" is refused on
  // a foreign origin. An empty address gets its own refusal, even in the "update" window. The
  // server's page counts by its origin, so the path `/cards` does not matter.
  const Case cases[] = {
      {{"term-1", "term-1", "app://localhost/term.html"}, bridge::kOnlyScreens},
      {{"card-term", "card-term", "app://localhost/term.html"}, bridge::kOnlyScreens},
      {{"main", "main", "https://elsewhere.example/"}, bridge::kOnlyScreens},
      {{"update", "update", ""}, bridge::kUnreadable},
      {{"update", "update", "app://localhost/index.html"}, nullptr},
      {{"main", "main", "app://localhost/index.html"}, nullptr},
      {{"main", "main", "https://box.example/cards"}, nullptr},
  };
  for (const auto& c : cases) {
    // Two separate records, since both commands are called for each caller and each must be
    // answered exactly once.
    Answer view, move;
    ASSERT_TRUE(dispatcher.invoke("update_state", [&] {
      return std::make_unique<OneCall>("update_state", c.caller, app, view);
    }));
    ASSERT_TRUE(dispatcher.invoke("helper_move_now", [&] {
      return std::make_unique<OneCall>("helper_move_now", c.caller, app, move);
    }));
    const std::string from = c.caller.window + " " + c.caller.url;
    EXPECT_EQ(view.count, 1) << from;
    EXPECT_EQ(move.count, 1) << from;
    EXPECT_FALSE(move.ok) << from;
    if (c.refusal) {
      EXPECT_FALSE(view.ok) << from;
      EXPECT_EQ(view.value, c.refusal) << from;
      EXPECT_EQ(move.value, c.refusal) << from;
    } else {
      // Stops the test here on a failure, because the next line looks for a key that only a
      // successful view has.
      ASSERT_TRUE(view.ok) << from << ": " << view.value;
      EXPECT_TRUE(view.value.is_object() && view.value.contains("moveTo")) << view.value;
      // The move ran and found nothing to move to.
      EXPECT_EQ(move.value, nothing_to_move) << from;
    }
  }
  fs::remove_all(root);
}

// The person's answers to the update note come from the server's page or the
// app's own screens only; "later" takes the note away.
TEST(Bodies, TheUpdateNotesAnswersComeFromItsPagesAndLaterTakesItAway) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  // Puts the note up by hand, so there is something for "later" to take away and for the refused
  // calls to leave alone.
  app->set_screen(app::screen::Update{.version = "0.1.30", .current = "0.1.28"});
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  // Makes one call and checks that it was answered once before returning. Whether it succeeded,
  // and with what value, is left to the caller to check.
  auto call = [&](const char* command, const Caller& caller, Answer& a) {
    EXPECT_TRUE(dispatcher.invoke(command, [&] { return std::make_unique<OneCall>(command, caller, app, a); }));
    EXPECT_EQ(a.count, 1) << command;
  };
  // The window label is an accepted one, so only the page's address can cause the refusals below.
  const Caller elsewhere{"main", "main", "https://elsewhere.example/"};
  for (const char* command : {"update_later", "update_retry", "update_restart"}) {
    Answer refused;
    call(command, elsewhere, refused);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.value, bridge::kOnlyScreens) << command;
  }
  // The three refused answers must leave the note standing. Without this check, the sign-in screen
  // found further down could be the work of a refused call.
  EXPECT_TRUE(std::holds_alternative<app::screen::Update>(app->screen()));

  Answer later;
  call("update_later", {"main", "main", "app://localhost/index.html"}, later);
  EXPECT_TRUE(later.ok) << later.value;
  // No server is chosen here: the screens go back to signing in.
  EXPECT_TRUE(std::holds_alternative<app::screen::SignIn>(app->screen()));
  // Read straight after the call with no waiting, so the test counts on the line being in the file
  // by the time the command has answered.
  std::ifstream in(root / "ombrel-app.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("update: the person closed the failed-install note"), std::string::npos) << log;
  fs::remove_all(root);
}

// Revealing a saved file asks the server page's origin first; the body then
// looks the file up for that origin.
TEST(Bodies, RevealingADownloadIsForTheServersPagesOnly) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  struct Case {
    // Whether a server is chosen before this case. All cases share one app and nothing unsets the
    // origin, so the case with false has to stay first; placed later, it would find the server
    // already chosen.
    bool chosen;
    Caller caller;
    nlohmann::json args;
    std::string answer;
  };
  // The cases meet one obstacle each: no server, a wrong window, a wrong page, a bad argument,
  // then the body itself. The id is an unsigned 64-bit number, so -1 is turned down while the
  // arguments are read, whereas 0 is a valid id that merely has no file. The last case shows that
  // "page-1" may ask as well as "main".
  const Case cases[] = {
      {false, {"main", "main", "https://box.example/"}, {{"id", 1}}, bridge::kNoServer},
      {true, {"term-1", "term-1", "app://localhost/term.html"}, {{"id", 1}}, bridge::kNotOurWindow},
      {true, {"main", "main", "app://localhost/index.html"}, {{"id", 1}}, bridge::kNotOurPage},
      {true, {"main", "main", "https://box.example/"}, {{"id", -1}},
       "invalid args `id` for command `reveal_download`: invalid value: integer `-1`, expected a "
       "whole number from 0 to 18446744073709551615"},
      {true, {"main", "main", "https://box.example/"}, {{"id", 0}}, "No such saved file."},
      {true, {"page-1", "page-1", "https://box.example/x"}, {{"id", 7}}, "No such saved file."},
  };
  for (const auto& c : cases) {
    if (c.chosen) app->set_origin("https://box.example");
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke("reveal_download", [&] {
      return std::make_unique<OneCall>("reveal_download", c.caller, app, answer, c.args);
    }));
    EXPECT_EQ(answer.count, 1) << c.args;
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.value, c.answer) << c.caller.window << " " << c.args;
  }
  fs::remove_all(root);
}

TEST(Bodies, TheServersScreenIsRefusedToAnythingButAServersPage) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  // Kept as JSON so that the comparison at the end covers the screen's fields as well as its kind.
  auto screen_before = app::to_json(app->screen());
  struct Case {
    bool chosen;
    Caller caller;
    const char* refusal;
  };
  // The case without a server comes first because the origin, once set, stays for the rest.
  // "update" fails on its window, while "meters" passes that check and fails on its page's origin.
  const Case cases[] = {
      {false, {"main", "main", "https://box.example/"}, bridge::kNoServer},
      {true, {"update", "update", "app://localhost/index.html"}, bridge::kNotOurWindow},
      {true, {"main", "main", "app://localhost/index.html"}, bridge::kNotOurPage},
      {true, {"meters", "meters", "https://other.example/"}, bridge::kNotOurPage},
  };
  for (const auto& c : cases) {
    if (c.chosen) app->set_origin("https://box.example");
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke("open_ombrels", [&] {
      return std::make_unique<OneCall>("open_ombrels", c.caller, app, answer);
    }));
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.refusal) << c.caller.window << " " << c.caller.url;
  }
  // A refusal that came after the body had begun could still have switched the screen; this shows
  // that none did.
  EXPECT_EQ(app::to_json(app->screen()), screen_before);
  fs::remove_all(root);
}

// From the chosen server's page the servers screen comes up in the main
// window, which is shown.
class ServersScreen : public windows_test::AppTest {};

// The accepted case needs a real window, so it takes the app and its windows from the fixture
// instead of building a bare app as the tests above do.
TEST_F(ServersScreen, AServersPageBringsUpTheServersScreenInTheMainWindow) {
  app_->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  Answer answer;
  ASSERT_TRUE(dispatcher.invoke("open_ombrels", [&] {
    return std::make_unique<OneCall>("open_ombrels", Caller{"main", "main", "https://box.example/"},
                                     app_, answer);
  }));
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  // Checked without pumping: the screen has already changed by the time the command answers. The
  // window and its page follow only as the event loop turns.
  EXPECT_TRUE(std::holds_alternative<app::screen::Ombrels>(app_->screen()));
  EXPECT_TRUE(pump_until([&] { return mapped("main"); }));
  auto view = handle_->webview("main");
  ASSERT_TRUE(view);
  // The view may have no address yet, which counts as an empty one and keeps the loop going. It
  // must end on the app's own page, not on the server's page that made the call.
  EXPECT_TRUE(pump_until([&] {
    return view->url().value_or("") == framework::App::page_url("index.html");
  }));
}

}  // namespace
