// The folder watch on a keeper folder of the test's own: shells started
// elsewhere (real keeper hosts started by the fake helper) are adopted, and
// the shells of a card whose folder went are settled by what they do.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kept/drawer.h"
#include "keeper/client.h"
#include "kept/folder.h"
#include "kept/shells.h"
#include "kept/watch.h"
#include "support.h"

namespace {

using namespace kept_test;

const std::string kCard = "card https://one.test web#1";

class Watch : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    ::unsetenv("OMBREL_HOME");
    kept::tap_events_for_tests([this](const std::string& t, const std::string& e, const json&) {
      std::lock_guard l(mu);
      events.push_back(t + " " + e);
    });
  }
  void TearDown() override {
    kept::tap_events_for_tests({});
    for (auto id : started) kept::end_shell(*app, id, "the test ended");
    KeptTest::TearDown();
  }
  // A real shell, started by the fake helper for the drawer, then taken
  // out of the layout as if the app had never heard of it.
  std::uint32_t foreign(const json& facts) {
    auto opened = call(kDrawerView, "kept_open", {{"cols", 20}, {"rows", 5}});
    EXPECT_TRUE(opened.contains("ok")) << opened;
    auto id = opened["ok"].get<std::uint32_t>();
    started.push_back(id);
    kept::with_saved(*app, [&](kept::Saved& s) { s.owners.erase(id); });
    spit(keeper / (std::to_string(id) + ".json"), facts.dump());
    return id;
  }
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(events, {});
  }
  std::size_t count(const std::string& text) {
    auto l = log();
    std::size_t n = 0;
    for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<std::uint32_t> started;
  std::vector<std::string> events;
};

TEST_F(Watch, ShellsStartedElsewhereAreAdoptedWithTheRightWords) {
  auto drawer = foreign({{"place", "drawer"}, {"folder", "/ignored"}});
  auto card = foreign({{"place", kCard}, {"folder", "/work/card"}});
  auto other = foreign({{"place", "ombrel https://two.test terminals"}, {"folder", "/ignored"}});
  auto no_place = foreign({{"folder", "/x"}});
  RecordingHost exited(keeper, 60, {{"t", "hello"}, {"proto", 1}, {"exited", {{"code", 0}}}});
  spit(keeper / "60.json", json({{"place", "drawer"}}).dump());
  RecordingHost no_facts(keeper, 61);
  fs::remove(keeper / "ombrel.json");

  EXPECT_TRUE(kept::adopt(*app));
  auto s = kept::with_saved(*app, [](kept::Saved& s) { return s; });
  EXPECT_EQ(s.owners, (std::unordered_map<std::uint32_t, std::string>{
                          {drawer, "drawer"}, {card, kCard}, {other, "ombrel https://two.test terminals"}}));
  EXPECT_EQ(s.folders, (std::unordered_map<std::string, std::string>{{kCard, "/work/card"}}));
  EXPECT_NE(log().find("kept: shell " + std::to_string(drawer) + " was started outside the app; shown in the drawer"),
            std::string::npos);
  EXPECT_NE(log().find("kept: shell " + std::to_string(card) + " was started outside the app; shown in its card"),
            std::string::npos);
  EXPECT_NE(log().find("kept: shell " + std::to_string(other) +
                       " was started outside the app; shown in another Ombrel's Terminals screen"),
            std::string::npos);
  EXPECT_EQ(count("was started outside the app"), 3u);
  EXPECT_TRUE(fs::exists(keeper / "ombrel.json"));

  // Everything known: nothing adopted, nothing saved; the skipped ones are tried again.
  fs::remove(keeper / "ombrel.json");
  EXPECT_FALSE(kept::adopt(*app));
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));
  EXPECT_EQ(count("was started outside the app"), 3u);
  (void)no_place;
}

TEST_F(Watch, AGoneCardFolderSettlesEachShellByWhatItDoes) {
  card = kept::ShownCard{"web#1", "https://one.test"};
  fs::create_directories(root / "gone1");
  fs::create_directories(root / "gone2");
  fs::create_directories(root / "here");
  // A real shell running a program.
  auto running = foreign({{"place", "drawer"}});
  own(running, "drawer");
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, running, page).contains("ok"));
  ASSERT_EQ(call(kDrawerView, "kept_write", {{"id", running}, {"data", "sleep 30\r"}}), json({{"ok", nullptr}}));
  // A real shell at its prompt, a host that tells only a pid, and one gone.
  auto prompt = foreign({{"place", kCard}});
  RecordingHost pid_only(keeper, 70);
  pid_only.answer("program", {{"name", "  "}, {"pid", 5}});
  own(running, kCard);
  own(prompt, kCard);
  own(70, "card x");
  own(71, kCard);
  kept::with_saved(*app, [&](kept::Saved& s) {
    s.folders[kCard] = (root / "gone1").string();
    s.folders["card x"] = (root / "gone2").string();
    s.folders["card https://one.test web#2"] = (root / "here").string();
    s.layouts["card x"] = json::array();
  });
  // The shell runs its program before the folders go.
  ASSERT_TRUE(eventually([&] {
    auto conn = vsl_keeper::client::Conn::connect(kept::socket_of(*app, running), "control", "ombrel",
                                                  [](vsl_keeper::client::Event) {});
    if (!conn) return false;
    auto p = (*conn)->call(json{{"t", "program"}});
    (*conn)->detach();
    return p && p->is_object() && (*p)["name"] == "sleep";
  }));
  kept::detach_one("drawer-term", running);

  // Folders present: nothing happens.
  fs::remove(keeper / "ombrel.json");
  kept::tidy(*app);
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));
  take();

  fs::remove(root / "gone1");
  fs::remove(root / "gone2");
  kept::tidy(*app);
  auto s = kept::with_saved(*app, [](kept::Saved& s) { return s; });
  EXPECT_EQ(s.left, (std::unordered_map<std::uint32_t, kept::Left>{{running, {"web#1", "sleep"}},
                                                                  {70, {"A card", std::nullopt}}}));
  EXPECT_EQ(s.owners.count(prompt), 0u);
  EXPECT_EQ(s.owners.count(71), 0u);
  EXPECT_EQ(s.owners.at(running), kCard);
  EXPECT_NE(log().find("kept: shell " + std::to_string(prompt) + " closed by Ombrel: web#1's folder is gone and "
                       "it was at its prompt"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("kept: shell 71 found ended, not closed by Ombrel's terminals: its host is gone ("),
            std::string::npos);
  EXPECT_NE(log().find("; forgotten (web#1's folder is gone)"), std::string::npos) << log();
  EXPECT_EQ(count("kept: shell " + std::to_string(running) +
                  " still runs a command after web#1's folder went; the drawer asks"),
            1u);
  EXPECT_EQ(count("kept: shell 70 still runs a command after A card's folder went; the drawer asks"), 1u);
  EXPECT_EQ(take(), (std::vector<std::string>{"drawer-term ombrel:kept-changed", "card-term ombrel:kept-changed",
                                              "main ombrel:drawer", "drawer-term ombrel:drawer"}));
  EXPECT_TRUE(s.drawer.open);
  EXPECT_EQ(s.folders.count("card https://one.test web#2"), 1u);

  // Later cycles ask nobody again and do not reopen the drawer.
  kept::with_saved(*app, [](kept::Saved& s) { s.drawer.open = false; });
  kept::tidy(*app);
  EXPECT_EQ(take(), std::vector<std::string>{});
  EXPECT_EQ(count("still runs a command"), 2u);

  // The person's answers.
  EXPECT_EQ(call(kCardView, "kept_left", {{"id", running}, {"keep", true}}), json({{"err", "Only the drawer may ask this."}}));
  EXPECT_EQ(call(kDrawerView, "kept_left", {{"id", prompt}, {"keep", true}}), json({{"err", "That terminal is not waiting on you."}}));
  EXPECT_EQ(call(kDrawerView, "kept_left", {{"id", running}, {"keep", true}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call(kDrawerView, "kept_left", {{"id", running}, {"keep", true}}), json({{"err", "That terminal is not waiting on you."}}));
  EXPECT_NE(log().find("kept: shell " + std::to_string(running) + " moved to the drawer"), std::string::npos);
  EXPECT_EQ(kept::with_saved(*app, [&](kept::Saved& s) { return s.owners.at(running); }), "drawer");
  EXPECT_EQ(call(kDrawerView, "kept_left", {{"id", 70}, {"keep", false}}), json({{"ok", nullptr}}));
  EXPECT_NE(log().find("kept: shell 70 closed by Ombrel: the person closed it from the drawer, after its card's "
                       "folder went"),
            std::string::npos);

  // No shell names the gone cards now: their folders and layouts go.
  kept::tidy(*app);
  s = kept::with_saved(*app, [](kept::Saved& s) { return s; });
  EXPECT_EQ(s.folders, (std::unordered_map<std::string, std::string>{{"card https://one.test web#2", (root / "here").string()}}));
  EXPECT_EQ(s.layouts.count("card x"), 0u);
  EXPECT_TRUE(s.left.empty());
}

// A socket at `<folder>/<id>.sock` whose host takes every connection and
// never says a word, like a host that is stopped or hangs.
class SilentHost {
 public:
  SilentHost(const fs::path& folder, std::uint32_t id)
      : path_(folder / (std::to_string(id) + ".sock")) {
    fs::create_directories(folder);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    accept_ = std::thread([this] {
      for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        std::lock_guard l(mu_);
        taken_.push_back(c);
      }
    });
  }
  ~SilentHost() {
    ::shutdown(listener_, SHUT_RDWR);
    accept_.join();
    for (int c : taken_) ::close(c);
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  std::size_t taken() {
    std::lock_guard l(mu_);
    return taken_.size();
  }

 private:
  fs::path path_;
  int listener_ = -1;
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> taken_;
};

// Six sockets in the folder that take a connection and never answer: an
// adoption pass looks at them all at once, not one after the other, and the
// app's own start of a shell goes on meanwhile instead of waiting out the
// pass; none of them is adopted.
TEST_F(Watch, SilentSocketsHoldUpNeitherAStartNorOneAnother) {
  std::vector<std::unique_ptr<SilentHost>> silent;
  for (std::uint32_t id = 70; id < 76; ++id) {
    silent.push_back(std::make_unique<SilentHost>(keeper, id));
    spit(keeper / (std::to_string(id) + ".json"), json({{"place", "drawer"}}).dump());
  }
  std::atomic<bool> passed{false};
  const auto began = std::chrono::steady_clock::now();
  std::thread pass([&] {
    kept::adopt(*app);
    passed = true;
  });
  ASSERT_TRUE(eventually([&] { return silent.front()->taken() > 0; }));
  auto opened = call(kDrawerView, "kept_open", {{"cols", 20}, {"rows", 5}});
  const bool before_the_pass_ended = !passed;
  pass.join();
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(opened.contains("ok")) << opened;
  started.push_back(opened["ok"].get<std::uint32_t>());
  EXPECT_TRUE(before_the_pass_ended) << "the start waited for the adoption pass";
  // Each look may take the hello's five seconds; six one after the other, thirty.
  EXPECT_LT(took, 15s) << "the silent sockets were looked at one after the other";
  for (auto& s : silent) EXPECT_EQ(s->taken(), 1u);
  auto owners = kept::with_saved(*app, [](kept::Saved& s) { return s.owners; });
  EXPECT_EQ(owners, (std::unordered_map<std::uint32_t, std::string>{{started.back(), "drawer"}}));
  EXPECT_EQ(log().find("was started outside the app"), std::string::npos) << log();
}

TEST(CardName, ByTable) {
  EXPECT_EQ(kept::card_name("card https://one.test web#1", "a card"), "web#1");
  EXPECT_EQ(kept::card_name("card x", "a card"), "a card");
  EXPECT_EQ(kept::card_name("card https://one.test ", "A card"), "A card");
  EXPECT_EQ(kept::card_name("drawer", "A card"), "A card");
}

}  // namespace
