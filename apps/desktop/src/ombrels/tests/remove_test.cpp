// Removing servers: the preferences edit, the refusals, and the three kinds
// of removal (another server, the first server with and without a next one,
// the old sign-in), the two that end in a real restart of a program.
#include "ombrels/remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/lookups.h"
#include "base/file.h"
#include "dictate/slot.h"
#include "identity/homes.h"
#include "ombrels/last_orgs.h"
#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombrels_test::TempApp;

constexpr const char* kFirst = "https://a.example";
constexpr const char* kSecond = "https://b.example";

TEST(RemoveFromPrefs, ByWhatWasRemoved) {
  prefs::Prefs base;
  base.server = kFirst;
  base.later_version = "2.0.0";
  base.others = {{kSecond, "B"}, {"https://c.example", "C"}};
  base.seen_orgs = {{kFirst, {{"o", "O"}}}, {kSecond, {{"p", "P"}}}};
  base.to_remember = {{"A", kFirst}, {"B", kSecond}};

  // The first server without a next one: no server is left chosen.
  auto p = base;
  p.others.clear();
  remove_from_prefs(p, kFirst, std::nullopt, "/u/.ombrel", false);
  EXPECT_EQ(p.server, std::nullopt);
  EXPECT_FALSE(p.first_beside);
  EXPECT_EQ(p.later_version, std::nullopt);
  EXPECT_EQ(p.seen_orgs.count(kFirst), 0u);
  EXPECT_EQ(p.to_remember, (std::vector<account::Remembered>{{"B", kSecond}}));
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{"/u/.ombrel", false}}));

  // With a next one, it leaves the others and becomes the first, beside.
  p = base;
  remove_from_prefs(p, kFirst, kSecond, "/u/.ombrel", false);
  EXPECT_EQ(p.server, kSecond);
  EXPECT_TRUE(p.first_beside);
  EXPECT_EQ(p.others, (std::vector<prefs::OtherOmbrel>{{"https://c.example", "C"}}));

  // Another server: the chosen one stays as it is; the same home is listed once.
  p = base;
  remove_from_prefs(p, kSecond, std::nullopt, "/u/.ombrel-b.example", true);
  remove_from_prefs(p, kSecond, std::nullopt, "/u/.ombrel-b.example", true);
  EXPECT_EQ(p.server, kFirst);
  EXPECT_EQ(p.later_version, "2.0.0");
  EXPECT_EQ(p.others, (std::vector<prefs::OtherOmbrel>{{"https://c.example", "C"}}));
  EXPECT_EQ(p.seen_orgs.count(kSecond), 0u);
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{"/u/.ombrel-b.example", true}}));
}

class Remove : public ::testing::Test {
 protected:
  Remove()
      : t_([this](app::Facts& f) {
          f.restart_args = {(f.home.parent_path() / "restarted.sh").string()};
        }) {
    const std::string fakes = std::getenv("OMBREL_FAKES");
    // The background service is not loaded here.
    ::setenv("PATH", (fakes + "/systemctl:" + std::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
    // The program a restart starts: it writes whom it was to wait for.
    const auto script = t_.root / "restarted.sh";
    TempApp::write(script, "#!/bin/sh\necho \"$OMBREL_RESTART_AFTER\" > \"$0.ran\"\n");
    ::chmod(script.c_str(), 0755);
  }
  // Whether the app started again, as a new process told to wait for this one.
  bool restarted() {
    const auto ran = t_.root / "restarted.sh.ran";
    for (int i = 0; i < 2000; ++i) {
      if (auto text = base::read_file(ran, 100); text && !text->empty())
        return *text == std::to_string(::getpid()) + "\n";
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void chosen(const std::string& origin) {
    t_.app->set_origin(origin);
    t_.app->prefs().edit([&](prefs::Prefs& p) { p.server = origin; });
  }

  TempApp t_;
};

TEST_F(Remove, RefusesWhatIsNotOneOfItsServers) {
  chosen(kFirst);
  t_.app->prefs().edit([](prefs::Prefs& p) { p.others = {{kSecond, "B"}}; });
  const auto before = t_.app->prefs().load();
  EXPECT_EQ(remove(t_.app, "https://x.example", std::nullopt).error(), kNotOurs);
  EXPECT_EQ(remove(t_.app, kFirst, std::nullopt).error(), kChooseNext);
  EXPECT_EQ(remove(t_.app, kFirst, "https://x.example").error(), kNotOurs);
  EXPECT_EQ(t_.app->prefs().load(), before);
  EXPECT_FALSE(t_.app->quitting);
}

TEST_F(Remove, AnotherServerGoesAndItsHomeIsClearedAtOnce) {
  chosen(kFirst);
  t_.app->prefs().edit([](prefs::Prefs& p) {
    p.others = {{kSecond, "B"}};
    p.seen_orgs[kSecond] = {{"o", "O"}};
  });
  t_.hold(kSecond);
  last_orgs::put(kSecond, {{"o", "O"}});
  const auto home = identity::home_for(t_.app->home(), kSecond);
  TempApp::write(home / "cards" / "c" / "x", "x");

  ASSERT_TRUE(remove(t_.app, kSecond, std::nullopt));
  EXPECT_FALSE(app::is_other(*t_.app, kSecond));
  EXPECT_TRUE(last_orgs::get(kSecond).empty());
  auto p = t_.app->prefs().load();
  EXPECT_TRUE(p.others.empty());
  EXPECT_EQ(p.seen_orgs.count(kSecond), 0u);
  // No helper answers on its socket: the home went before remove returned.
  EXPECT_FALSE(fs::exists(home));
  EXPECT_TRUE(p.to_forget.empty());
  EXPECT_NE(t_.log().find("ombrels: removing https://b.example from this computer"),
            std::string::npos);
  EXPECT_FALSE(t_.app->quitting);
  // The second time it is no longer one of them.
  EXPECT_EQ(remove(t_.app, kSecond, std::nullopt).error(), kNotOurs);
}

TEST_F(Remove, TheFirstServerWithNoneLeftRestartsTheApp) {
  chosen(kFirst);
  t_.app->prefs().edit([](prefs::Prefs& p) { p.later_version = "2.0.0"; });
  ASSERT_TRUE(remove(t_.app, kFirst, std::nullopt));
  EXPECT_NE(t_.log().find("ombrels: removing the first Ombrel, https://a.example; no Ombrel is "
                          "left"),
            std::string::npos);
  auto p = t_.app->prefs().load();
  EXPECT_EQ(p.server, std::nullopt);
  EXPECT_FALSE(p.first_beside);
  EXPECT_EQ(p.later_version, std::nullopt);
  // Forgotten by the next start, which finds no chosen server.
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{t_.app->home().string(), false}}));
  EXPECT_TRUE(restarted());
  EXPECT_TRUE(t_.app->quitting);
  auto slot = dictate::slot(*t_.app);  // dictation ended before the helpers stopped
  std::lock_guard lock(slot->inner_mu);
  EXPECT_TRUE(slot->inner.closing);
}

TEST_F(Remove, TheFirstServerHandsOverToTheNext) {
  chosen(kFirst);
  t_.app->prefs().edit([](prefs::Prefs& p) { p.others = {{kSecond, "B"}}; });
  t_.hold(kSecond);
  ASSERT_TRUE(remove(t_.app, kFirst, kSecond));
  EXPECT_NE(t_.log().find("https://b.example updates the app from now on"), std::string::npos);
  auto p = t_.app->prefs().load();
  EXPECT_EQ(p.server, kSecond);
  EXPECT_TRUE(p.first_beside);
  EXPECT_TRUE(p.others.empty());
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{t_.app->home().string(), false}}));
  EXPECT_TRUE(restarted());
}

TEST_F(Remove, TheOldSignInIsClearedThenTheAppRestarts) {
  chosen(kFirst);
  const auto home = t_.app->home();
  TempApp::write(home / "config.json", R"({"webUrl": "https://old.example"})");
  TempApp::write(home / "state.json", "x");
  TempApp::write(home / "ombrels.json", "{}");
  ASSERT_TRUE(remove(t_.app, "https://old.example", std::nullopt));
  EXPECT_NE(t_.log().find("ombrels: removing the old sign-in in " + home.string() +
                          ", https://old.example"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home / "config.json"));
  EXPECT_FALSE(fs::exists(home / "state.json"));
  EXPECT_TRUE(fs::exists(home / "ombrels.json"));
  EXPECT_TRUE(t_.app->prefs().load().to_forget.empty());
  EXPECT_EQ(t_.app->prefs().load().server, kFirst);
  EXPECT_TRUE(restarted());
}

}  // namespace
}  // namespace ombrels
