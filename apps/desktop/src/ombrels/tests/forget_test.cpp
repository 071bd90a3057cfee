// Forgetting removed servers: which homes may be cleared at all, clearing one
// now, the forgetting thread on the test's clock, the helper socket's path,
// and edits of the preferences from several threads at once.
#include "ombrels/forget.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "identity/homes.h"
#include "ombrels/list.h"
#include "ombrels/remove.h"
#include "ombrels/socket.h"
#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombrels_test::eventually;
using ombrels_test::TempApp;

// A helper socket that accepts connections, as a helper does, until it is closed.
class Listener {
 public:
  explicit Listener(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    accepting_ = std::thread([fd = fd_] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(c);
    });
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    accepting_.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::thread accepting_;
};


TEST(IsHomeHere, OnlyWhereHomeForPutsHomes) {
  const fs::path ombrel = "/u/.ombrel";
  struct Row {
    std::string home;
    bool whole;
    bool here;
  };
  const Row rows[] = {
      {identity::home_for(ombrel, "https://b.example:8443").string(), true, true},
      {identity::home_for(ombrel, "https://b.example").string(), false, true},
      {"/u/.ombrel", false, true},
      {"/u/.ombrel/", false, true},
      {"/u/.ombrel", true, false},  // the Ombrel home never goes whole
      {"/u/.ombrel-", true, false},
      {"/u/.ombrel--b", true, false},
      {"/u/.ombrel-B.example", true, false},
      {"/u/.ombrel-b.example/..", true, false},
      {"/u/.ombrel-b.example/x", true, false},
      {"/u/other-b.example", true, false},
      {"/etc", true, false},
      {"/", false, false},
      {".ombrel-b.example", true, false},
      {"/u/x/../.ombrel-b.example", true, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(is_home_here(ombrel, {r.home, r.whole}), r.here) << r.home << " " << r.whole;
}

TEST(IsHomeHere, ALinkIsNoHome) {
  TempApp t;
  const auto home = identity::home_for(t.app->home(), "https://b.example");
  fs::create_directories(t.root / "elsewhere");
  fs::create_symlink(t.root / "elsewhere", home);
  EXPECT_FALSE(is_home_here(t.app->home(), {home.string(), true}));
}

TEST(HelperSocket, ShortInTheHomeLongUnderTmp) {
  EXPECT_EQ(helper_socket("/u/.ombrel-b"), fs::path("/u/.ombrel-b/helper.sock"));
  const fs::path at_limit = "/" + std::string(100 - 1 - 12, 'a');  // joined: exactly 100 bytes
  EXPECT_EQ(helper_socket(at_limit), at_limit / "helper.sock");
  const fs::path longer = "/" + std::string(100 - 12, 'a');
  // The SHA-256 of the home's own path, not of the socket's.
  EXPECT_EQ(helper_socket(longer),
            fs::path("/tmp") / ("ombrel-" + std::to_string(::getuid())) /
                "6278e8403617b8e96b148efd46be4fa7bfa9c4057490c947e12e12016fa2ef09.sock");
}

TEST(ForgetNow, ClearsAndDropsOrKeepsAndSays) {
  TempApp t;
  const auto home = identity::home_for(t.app->home(), "https://b.example");
  TempApp::write(home / "cards" / "c" / "x", "x");
  const prefs::Forget entry{home.string(), true};
  t.app->prefs().edit([&](prefs::Prefs& p) { p.to_forget = {entry, entry, {"/x", false}}; });
  forget_now(*t.app, entry);
  EXPECT_FALSE(fs::exists(home));
  EXPECT_NE(t.log().find("ombrels: cleared " + home.string() + "\n"), std::string::npos);
  // Every same entry goes, the others stay.
  EXPECT_EQ(t.app->prefs().load().to_forget, (std::vector<prefs::Forget>{{"/x", false}}));

  // A front door's home is not cleared whole: the entry stays and the person is told.
  TempApp::write(home / "ombrels.json", "{}");
  t.app->prefs().edit([&](prefs::Prefs& p) { p.to_forget = {entry}; });
  forget_now(*t.app, entry);
  EXPECT_TRUE(fs::exists(home / "ombrels.json"));
  EXPECT_EQ(t.app->prefs().load().to_forget, std::vector<prefs::Forget>{entry});
  auto waiting = t.app->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value("what", ""), kNotCleared);

  // The Ombrel home itself loses only its server's own files.
  TempApp::write(t.app->home() / "state.json", "x");
  TempApp::write(t.app->home() / "ombrels.json", "{}");
  forget_now(*t.app, {t.app->home().string(), false});
  EXPECT_FALSE(fs::exists(t.app->home() / "state.json"));
  EXPECT_TRUE(fs::exists(t.app->home() / "ombrels.json"));
  EXPECT_NE(t.log().find(" (its Ombrel's own files)"), std::string::npos);
}

TEST(ForgetNow, AHomeThatCannotBeLookedAtStaysListed) {
  // The Ombrel home lies below a link that points at itself: its server's
  // home cannot be looked at, which is no proof that it is gone.
  TempApp t([](app::Facts& f) { f.home = f.home.parent_path() / "loop" / ".ombrel"; });
  fs::create_symlink(t.root / "loop", t.root / "loop");
  const prefs::Forget entry{identity::home_for(t.app->home(), "https://b.example").string(), true};
  t.app->prefs().edit([&](prefs::Prefs& p) { p.to_forget = {entry}; });
  forget_now(*t.app, entry);
  EXPECT_EQ(t.app->prefs().load().to_forget, std::vector<prefs::Forget>{entry});
  auto waiting = t.app->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value("what", ""), kNotCleared);
  EXPECT_NE(waiting[0].value("detail", "").find(entry.home), std::string::npos);
  EXPECT_NE(t.log().find("problem: ombrels: " + std::string(kNotCleared)), std::string::npos);
  EXPECT_EQ(t.log().find("ombrels: cleared"), std::string::npos);
}

TEST(ForgetNow, HomesFromTheFileMustBeHomesOfThisApp) {
  TempApp t;
  const fs::path victim = t.root / "precious";
  TempApp::write(victim / "file", "x");
  const prefs::Forget entry{victim.string(), true};
  t.app->prefs().edit([&](prefs::Prefs& p) { p.to_forget = {entry}; });
  forget_now(*t.app, entry);
  EXPECT_TRUE(fs::exists(victim / "file"));
  EXPECT_TRUE(t.app->prefs().load().to_forget.empty());
  EXPECT_NE(t.log().find("is not a home this app keeps"), std::string::npos);
}

class ForgetWaiting : public ::testing::Test {
 protected:
  ForgetWaiting() : t_([this](app::Facts& f) { f.clock = &clock_; }) {}
  ~ForgetWaiting() override {
    // The forgetting thread ends once its list is empty.
    eventually([&] {
      clock_.advance(1s);
      return t_.app->prefs().load().to_forget.empty() && clock_.waiting().empty();
    });
  }
  fs::path home(const std::string& host) {
    auto h = identity::home_for(t_.app->home(), "https://" + host);
    TempApp::write(h / "state.json", "x");
    return h;
  }
  void listed(const std::vector<fs::path>& homes) {
    t_.app->prefs().edit([&](prefs::Prefs& p) {
      for (const auto& h : homes) p.to_forget.push_back({h.string(), true});
    });
  }
  std::size_t left() { return t_.app->prefs().load().to_forget.size(); }
  // The forgetting thread has finished a pass and sleeps until the next.
  bool sleeping() {
    return eventually([&] {
      for (auto deadline : clock_.waiting())
        if (deadline > clock_.monotonic()) return true;
      return false;
    });
  }

  // Never freed: a forgetting thread may still be leaving its last sleep.
  base::ManualClock& clock_ = *new base::ManualClock;
  TempApp t_;
};

TEST_F(ForgetWaiting, AHomeWithoutAHelperGoesAtOnce) {
  auto gone = home("gone.example");
  listed({gone});
  forget_waiting(t_.app);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(left(), 0u);
  EXPECT_TRUE(clock_.waiting().empty());  // no thread was needed
}

TEST_F(ForgetWaiting, WaitsForTheSocketToClose) {
  auto busy = home("busy.example"), idle = home("idle.example");
  Listener helper(helper_socket(busy));
  listed({busy, idle});
  forget_waiting(t_.app);
  EXPECT_FALSE(fs::exists(idle));
  ASSERT_TRUE(sleeping());
  EXPECT_TRUE(fs::exists(busy));
  clock_.advance(kForgetPass);
  ASSERT_TRUE(sleeping());
  EXPECT_TRUE(fs::exists(busy));
  helper.close();
  clock_.advance(kForgetPass);
  EXPECT_TRUE(eventually([&] { return !fs::exists(busy); }));
  EXPECT_TRUE(eventually([&] { return left() == 0; }));
}

TEST_F(ForgetWaiting, ClearsAnywayAfterAMinute) {
  auto busy = home("busy.example");
  Listener helper(helper_socket(busy));
  listed({busy});
  forget_waiting(t_.app);
  // Passes up to 59.5 s after the start find the helper still there (more
  // than a socket's backlog of them: the helper takes each connection).
  for (auto passed = 0ms; passed < kForgetWait; passed += kForgetPass) {
    ASSERT_TRUE(sleeping());
    EXPECT_TRUE(fs::exists(busy)) << passed.count();
    clock_.advance(kForgetPass);
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(busy); }));
  EXPECT_TRUE(eventually([&] { return left() == 0; }));
}

TEST(PrefsEdits, RacingWritersLoseNothing) {
  TempApp t;
  std::vector<prefs::Forget> homes;
  for (int i = 0; i < 40; ++i) {
    auto h = identity::home_for(t.app->home(), "https://h" + std::to_string(i) + ".example");
    homes.push_back({h.string(), true});
  }
  t.app->prefs().edit([&](prefs::Prefs& p) { p.to_forget = homes; });
  // The forget threads drop their entries while removals add theirs and
  // pages record what they saw, all at once.
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&, i] { forget_now(*t.app, homes[i]); });
    threads.emplace_back([&, i] {
      const std::string origin = "https://r" + std::to_string(i) + ".example";
      t.app->prefs().edit([&](prefs::Prefs& p) {
        remove_from_prefs(p, origin, std::nullopt, identity::home_for(t.app->home(), origin), true);
      });
    });
    threads.emplace_back([&, i] {
      seen(*t.app, "https://s" + std::to_string(i) + ".example", {{"o", "Org"}});
    });
  }
  for (auto& th : threads) th.join();
  auto p = t.app->prefs().load();
  EXPECT_EQ(p.to_forget.size(), 40u);  // the 40 removals', none of the forgotten
  for (const auto& f : p.to_forget) EXPECT_NE(f.home.find("/.ombrel-r"), std::string::npos);
  EXPECT_EQ(p.seen_orgs.size(), 40u);
}

}  // namespace
}  // namespace ombrels
