// Reaching the chosen server and moving the main window between servers,
// against stand-in servers on loopback.
#include "app_shell/reach.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/unreachable.h"
#include "app_fixture.h"
#include "app_shell/moves.h"
#include "fakes/server/server.h"
#include "windows/main_window.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

std::string app_file(const std::string& name) {
  return R"({"ombrel":1,"name":")" + name + R"(","web":"/","api":"/api","anonKey":"k","app":{}})";
}

// An origin where nothing answers: a server that has gone.
std::string nothing_answers() {
  fakes::Server gone(fakes::Server::Scheme::Http);
  return gone.origin();
}

class Reach : public AppFixture {
 protected:
  fakes::Server server_{fakes::Server::Scheme::Http};
  void serve_app_file(fakes::Server& s, const std::string& name) {
    s.serve("/ombrel-app.json", app_file(name), 200, "application/json");
    for (const char* path : {"/", "/p1", "/p2"})
      s.serve(path, "<!doctype html><title>" + name + "</title><div id=root></div>", 200,
              "text/html");
  }
};

TEST_F(Reach, AnAnswerShowsTheServersPageAndAFailureSinceWhenItIsDown) {
  const std::string down = nothing_answers();
  app_->set_origin(down);
  app_shell::reach(app_, down, std::nullopt);
  ASSERT_TRUE(shows<app::screen::Unreachable>());
  auto first = std::get<app::screen::Unreachable>(app_->screen());
  EXPECT_EQ(first.words,
            "Can't reach your Ombrel at " + down + ". Agents already working carry on.");
  EXPECT_TRUE(logged("server: " + down + ": Nothing {"));
  // A second failure keeps the moment of the first.
  app_->set_screen(app::screen::Loading{});
  app_shell::reach(app_, down, std::nullopt);
  ASSERT_TRUE(shows<app::screen::Unreachable>());
  EXPECT_EQ(std::get<app::screen::Unreachable>(app_->screen()).since, first.since);

  serve_app_file(server_, "Nas");
  app_->set_origin(server_.origin());
  app_shell::reach(app_, server_.origin(), "/x?y=1");
  ASSERT_TRUE(shows<app::screen::Server>());
  EXPECT_TRUE(logged("start: reached " + server_.origin() + ": showing its page at /x?y=1"));
  EXPECT_TRUE(pump_until([&] { return main_url() == server_.origin() + "/x?y=1"; }));
  ASSERT_TRUE(app_->server_file.get());
  EXPECT_EQ(app_->server_file.get()->name, "Nas");

  // Something that is not this product's app file gives its own words.
  fakes::Server other(fakes::Server::Scheme::Http);
  other.serve("/ombrel-app.json", "<html>a router</html>", 200, "text/html");
  app_shell::reach(app_, other.origin(), std::nullopt);
  ASSERT_TRUE(shows<app::screen::Unreachable>());
  EXPECT_EQ(std::get<app::screen::Unreachable>(app_->screen()).words,
            server::Reach::words({server::Reach::NotOmbrel{}}, other.origin()));
}

TEST_F(Reach, AFailureWhileTheServersPageShowsPutsTheAppsOwnScreenInTheWindow) {
  const std::string screens = "app://localhost/index.html";
  serve_app_file(server_, "Nas");
  fakes::Server router(fakes::Server::Scheme::Http);
  router.serve("/ombrel-app.json", "<html>a router</html>", 200, "text/html");
  struct Case {
    const char* name;
    std::string origin;
  } cases[] = {{"nothing answers", nothing_answers()}, {"not an Ombrel", router.origin()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->set_origin(server_.origin());
    app_shell::reach(app_, server_.origin(), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return main_url() == server_.origin() + "/"; })) << main_url();
    // The chosen server is then out of reach: its screen, which tries again,
    // takes the page's place.
    app_->set_origin(c.origin);
    app_shell::reach(app_, c.origin, std::nullopt);
    ASSERT_TRUE(shows<app::screen::Unreachable>());
    EXPECT_TRUE(pump_until([&] { return main_url() == screens; })) << main_url();
  }
}

TEST_F(Reach, AnAnswerEndsTheDownTime) {
  const std::string origin = server_.origin();
  app_->set_origin(origin);
  const auto reach_to = [&](auto screen) {
    app_->set_screen(app::screen::Loading{});
    app_shell::reach(app_, origin, std::nullopt);
    EXPECT_TRUE(shows<decltype(screen)>());
  };
  server_.serve("/ombrel-app.json", "<html>a router</html>", 200, "text/html");
  reach_to(app::screen::Unreachable{});
  const auto first = std::get<app::screen::Unreachable>(app_->screen()).since;
  serve_app_file(server_, "Nas");
  reach_to(app::screen::Server{});
  EXPECT_TRUE(logged("start: reached " + origin + ": showing its page\n"));
  std::this_thread::sleep_for(5ms);  // a later millisecond for the next failure
  server_.serve("/ombrel-app.json", "<html>a router</html>", 200, "text/html");
  reach_to(app::screen::Unreachable{});
  EXPECT_GT(std::get<app::screen::Unreachable>(app_->screen()).since, first);
}

TEST_F(Reach, TheUpdateCheckStartsOnceHoweverManyReachesEndAtOnce) {
  serve_app_file(server_, "Nas");
  const std::string chosen = server_.origin(), down = nothing_answers();
  app_->set_origin(chosen);
  server_.hold("/ombrel-app.json");
  update::STARTED() = false;
  // Half of them reach the chosen server and wait for its answer, half
  // reach one where nothing answers.
  constexpr int kEach = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2 * kEach; ++i)
    threads.emplace_back([&, i] { app_shell::reach(app_, i % 2 ? down : chosen, std::nullopt); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(pump_until([&] { return server_.hits("/ombrel-app.json") >= kEach; }));
  server_.release("/ombrel-app.json");
  const auto reached = [&] {
    auto text = log();
    int n = 0;
    for (auto at = text.find("start: reached " + chosen); at != std::string::npos;
         at = text.find("start: reached " + chosen, at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return reached() == kEach; }));
  // The one check reads the app file once, then waits for its next turn.
  EXPECT_TRUE(pump_until([&] {
    return server_.hits("/ombrel-app.json") == kEach + 1 && clock_.waiting().size() == 1;
  }));
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(server_.hits("/ombrel-app.json"), kEach + 1);
  EXPECT_EQ(clock_.waiting().size(), 1u);
}

TEST_F(Reach, TryAgainOnTheTakeoverScreenKeepsItWhenTheServersHelperIsNotHereYet) {
  // The server's build is known and still being fetched; the app has no copy of it.
  app_->follow.edit([](follow::Status& s) {
    s.expected = "0.1.99 (2026-12-01, 1234567)";
    s.getting = true;
  });
  app_->set_screen(app::screen::Takeover{"terminal", "macos", std::nullopt});
  auto answer = app_shell::try_again(app_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("This app's helper is older than your server's"))
      << answer.error();
  EXPECT_EQ(app::to_json(app_->screen()),
            app::to_json(app::screen::Takeover{"terminal", "macos", answer.error()}));
}

TEST_F(Reach, TryAgainTakesTheBranchOfItsScreen) {
  // No server: the sign-in screen again.
  app_->set_screen(app::screen::Loading{});
  EXPECT_TRUE(app_shell::try_again(app_));
  EXPECT_TRUE(shows<app::screen::SignIn>());

  // The unreachable screen of a server that is not the chosen one moves the window there.
  serve_app_file(server_, "Other");
  app_->set_origin(nothing_answers());
  app_->set_screen(app::screen::Unreachable{server_.origin(), "w", 1});
  EXPECT_TRUE(app_shell::try_again(app_));
  EXPECT_TRUE(pump_until([&] { return main_url().starts_with(server_.origin()); }));
  EXPECT_EQ(server_.hits("/ombrel-app.json"), 1);

  // Any other screen reaches the chosen server.
  app_->set_origin(server_.origin());
  app_->set_screen(app::screen::Loading{});
  EXPECT_TRUE(app_shell::try_again(app_));
  EXPECT_TRUE(pump_until([&] { return server_.hits("/ombrel-app.json") == 2; }));
  EXPECT_TRUE(shows<app::screen::Server>());
}

class Moves : public Reach {
 protected:
  void SetUp() override {
    Reach::SetUp();
    serve_app_file(server_, "First");
    serve_app_file(second_, "Second");
    // Both are servers used here; the main window keeps to such pages.
    app_->prefs().edit([&](prefs::Prefs& p) {
      p.others.push_back({.origin = second_.origin(), .name = "Second"});
    });
    app_->set_origin(server_.origin());
    app_shell::reach(app_, server_.origin(), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return main_url().starts_with(server_.origin()); }));
  }
  // The loading screen's delay thread is asleep on the clock.
  bool delay_waits() {
    return pump_until([&] { return !clock_.waiting().empty(); });
  }
  fakes::Server second_{fakes::Server::Scheme::Http};
};

TEST_F(Moves, TheLoadingScreenComesOnlyWhenTheAnswerTakesLongerThanAQuarterSecond) {
  // From the first server's page to the second's, then back.
  struct Case {
    std::chrono::milliseconds answer;
    bool loading;
    fakes::Server* from;
    fakes::Server* to;
  } cases[] = {{100ms, false, &server_, &second_}, {400ms, true, &second_, &server_}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/p" + std::to_string(++n);
    auto* to = c.to;
    ASSERT_TRUE(windows::show_at(app_, c.from->origin(), "/"));
    ASSERT_TRUE(pump_until([&] { return main_url() == c.from->origin() + "/"; })) << main_url();
    to->hold("/ombrel-app.json");
    app_shell::move_to(app_, to->origin(), path);
    ASSERT_TRUE(delay_waits()) << path;
    clock_.advance(c.answer);
    if (c.loading) {
      EXPECT_TRUE(shows<app::screen::Loading>());
    } else {
      pump_until([] { return false; }, 200ms);
      EXPECT_TRUE(std::holds_alternative<app::screen::Server>(app_->screen()));
    }
    to->release("/ombrel-app.json");
    EXPECT_TRUE(pump_until([&] { return main_url() == to->origin() + path; })) << main_url();
    EXPECT_TRUE(shows<app::screen::Server>());
    // The rest of the quarter second passes: no loading screen after the answer.
    clock_.advance(app_shell::kLoadingDelay);
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(std::holds_alternative<app::screen::Server>(app_->screen())) << c.answer.count();
    ASSERT_TRUE(pump_until([&] { return clock_.waiting().empty(); }));
  }
}

TEST_F(Moves, OnlyTheLatestOfTwoMovesActs) {
  second_.hold("/ombrel-app.json");
  app_shell::move_to(app_, second_.origin(), "/late");
  ASSERT_TRUE(pump_until([&] { return second_.hits("/ombrel-app.json") == 1; }));
  const std::string down = nothing_answers();
  app_shell::move_to(app_, down, std::nullopt);
  ASSERT_TRUE(shows<app::screen::Unreachable>());
  second_.release("/ombrel-app.json");
  EXPECT_TRUE(logged("ombrels: " + second_.origin() +
                     " answered after the window was sent elsewhere: nothing done"));
  EXPECT_EQ(std::get<app::screen::Unreachable>(app_->screen()).origin, down);
  EXPECT_FALSE(main_url().starts_with(second_.origin()));
}

}  // namespace
