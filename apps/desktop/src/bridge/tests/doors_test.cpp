// Door windows against stand-in servers: each newly held server signs
// itself in through a hidden window, one at a time, closed early by its
// page's organisations or after 45 s on the test's clock.
#include "sign_in/doors.h"

#include "account/hosted.h"
#include "bridge/allow.h"
#include "bridge/tests/sign_in_fixture.h"
#include "sign_in/sign_in.h"
#include "windows/main_window.h"

namespace sign_in_test {
namespace {

// A server page that says its organisations as soon as it runs.
const char* const kSays = R"(<!doctype html><html><body><script>
window.__FRAMEWORK__.invoke('say_orgs', {orgs: [{id: 'o-1', name: 'Crew', extra: 1}]});
</script></body></html>)";
// One that never signs itself in.
const char* const kSilent = "<!doctype html><html><body>signing in…</body></html>";

struct Doors : SignInTest {
  fakes::Server a{fakes::Server::Scheme::Http}, b{fakes::Server::Scheme::Http},
      c{fakes::Server::Scheme::Http}, chosen{fakes::Server::Scheme::Http};

  void SetUp() override {
    SignInTest::SetUp();
    set_scenario({{"hello", {{"event", "hello"}, {"state", "signed-out"}, {"talk", 1}}}});
    for (auto* s : {&a, &b, &c}) s->serve("/ombrel-app.json", app_file(s->origin()), 200, "application/json");
    a.serve("/", kSays, 200, "text/html");
    b.serve("/", kSilent, 200, "text/html");
    c.serve("/", kSays, 200, "text/html");
    app_->set_origin(chosen.origin());
    hold(a, "A", "signed-out");
    hold(b, "B", "signed-out");
    hold(c, "C", "signed-out");
  }
  std::optional<std::string> open_door() {
    auto now = sign_in::door_now();
    return now ? std::optional(now->first) : std::nullopt;
  }
};

TEST_F(Doors, OneAtATimeClosedBySayingOrByTheClockAndNeverByALateTimer) {
  a.hold("/");  // a's page waits until the clock has moved
  app_->set_screen(app::screen::YourOmbrels{
      "me@x.example", {{"A", a.origin()}, {"B", b.origin()}, {"C", c.origin()}}, {}, {}});
  std::atomic<bool> ticked{false};
  std::thread tick([&] {
    sign_in::tick_ombrels(app_, {a.origin(), b.origin(), c.origin()});
    ticked = true;
  });
  ASSERT_TRUE(pump_until([&] { return ticked.load(); }));
  tick.join();
  EXPECT_TRUE(app_->prefs().load().ombrels_asked);

  // a's door is open; b and c wait their turn, each once.
  ASSERT_EQ(open_door(), a.origin());
  const std::uint64_t first = sign_in::door_now()->second;
  sign_in::queue_door(app_, c.origin());
  EXPECT_EQ(sign_in::doors_waiting(), (std::vector<std::string>{b.origin(), c.origin()}));
  ASSERT_TRUE(logged(" windows: door made, not shown\n")) << log();
  auto door = handle_->window("door");
  ASSERT_TRUE(door);
  EXPECT_FALSE(door->is_visible().value_or(true));
  auto size = door->inner_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 900u);
  EXPECT_EQ(size->height, 700u);

  // 30 s on, a's page signs in: its door closes at once and b's opens.
  step(30s);
  a.release("/");
  ASSERT_TRUE(pump_until([&] { return open_door() == b.origin(); })) << log();
  EXPECT_EQ(sign_in::door_now()->second, first + 1);
  EXPECT_NE(log().find(" account: " + a.origin() + " signed itself in\n"), std::string::npos);
  EXPECT_EQ(app_->prefs().load().seen_orgs[a.origin()], (std::vector<prefs::Org>{{"o-1", "Crew"}}));

  // a's own timer runs out 45 s after a's door opened: b's door stays.
  step(15s);
  EXPECT_EQ(open_door(), b.origin());
  EXPECT_EQ(log().find(a.origin() + " did not sign itself in"), std::string::npos);
  ASSERT_TRUE(handle_->window("door"));

  // b never signs in: after its 45 s the door closes anyway and c's opens.
  step(29s);
  EXPECT_EQ(open_door(), b.origin());
  step(1s);
  ASSERT_TRUE(logged(" account: " + b.origin() + " did not sign itself in within 45s: it stays Sign in\n"))
      << log();
  ASSERT_TRUE(pump_until([&] { return !open_door() && sign_in::doors_waiting().empty(); }))
      << log();
  EXPECT_NE(log().find(" account: " + c.origin() + " signed itself in\n"), std::string::npos);
  EXPECT_TRUE(pump_until([&] { return !handle_->window("door"); }));

  // In that order, one door after another.
  const std::string text = log();
  std::vector<std::size_t> at;
  for (const auto& line :
       {" account: " + a.origin() + " signs itself in, in a window nobody sees",
        " account: " + a.origin() + " signed itself in",
        " account: " + b.origin() + " signs itself in, in a window nobody sees",
        " account: " + b.origin() + " did not sign itself in",
        " account: " + c.origin() + " signs itself in, in a window nobody sees",
        " account: " + c.origin() + " signed itself in"})
    at.push_back(text.find(line));
  for (std::size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << i << "\n" << text;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << i;
    }
  }
}

TEST_F(Doors, OnlyTheOpenDoorsServerWithOrganisationsClosesIt) {
  b.serve("/", kSilent, 200, "text/html");
  sign_in::queue_door(app_, b.origin());
  ASSERT_EQ(open_door(), b.origin());
  ASSERT_TRUE(logged(" windows: door made, not shown\n"));
  sign_in::door_said(app_, b.origin(), false);  // no organisations: it stays open
  sign_in::door_said(app_, a.origin(), true);   // not the open door
  pump_for(100ms);
  EXPECT_EQ(open_door(), b.origin());
  sign_in::door_said(app_, b.origin(), true);
  EXPECT_EQ(open_door(), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return !handle_->window("door"); }));
}

TEST_F(Doors, AServerSignedInAlreadyGetsNoDoor) {
  // Organisations seen there count as signed in, whatever its helper says.
  app_->prefs().edit([&](prefs::Prefs& p) { p.seen_orgs[a.origin()] = {{"o-1", "Crew"}}; });
  sign_in::queue_door(app_, a.origin());
  EXPECT_EQ(open_door(), std::nullopt);
  EXPECT_TRUE(sign_in::doors_waiting().empty());
  EXPECT_EQ(log().find(a.origin() + " signs itself in"), std::string::npos);
}

TEST_F(SignInTest, TheServicePageHandsOverTheAccountAndCollectsTheWaitingList) {
  fakes::Server service{fakes::Server::Scheme::Http}, box{fakes::Server::Scheme::Http};
  service.serve("/", R"(<!doctype html><html><body><script>
window.answers = [];
const call = (cmd, args) => window.__FRAMEWORK__.invoke(cmd, args).then(
  (v) => window.answers.push('ok ' + JSON.stringify(v)), (e) => window.answers.push('err ' + e));
call('take_to_remember').then(() => call('take_to_remember')).then(() =>
  call('say_ombrels', {email: ' me@x.example ', ombrels: [{name: 'Box', address: ')" +
                           box.origin() + R"('}, {address: 'https://nameless.example'}]}));
</script></body></html>)",
                200, "text/html");
  account::set_hosted_origin(service.origin());
  app_->set_origin(service.origin());
  bridge::allow_server(*app_, service.origin());
  app_->prefs().edit([&](prefs::Prefs& p) { p.to_remember = {{"Held here", "https://held.example"}}; });
  app_->set_screen(app::screen::Server{});
  ASSERT_TRUE(windows::show_at(app_, service.origin(), "/"));
  // The page takes the waiting list, then hands over the account: the
  // question screen replaces the service's page.
  ASSERT_TRUE(pump_until([&] {
    return std::holds_alternative<app::screen::YourOmbrels>(app_->screen());
  })) << log();
  account::set_hosted_origin(std::nullopt);
  EXPECT_TRUE(app_->prefs().load().to_remember.empty());
  EXPECT_EQ(app_->prefs().load().account,
            (account::Account{"me@x.example", {{"Box", box.origin()}}}));
  const app::Screen shown = app_->screen();
  auto* asking = std::get_if<app::screen::YourOmbrels>(&shown);
  ASSERT_NE(asking, nullptr);
  EXPECT_EQ(asking->ombrels, (std::vector<account::Remembered>{{"Box", box.origin()}}));
}

}  // namespace
}  // namespace sign_in_test
