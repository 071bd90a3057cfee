// The tray's item and a StatusNotifier host, played by the stand-in tray
// host on a session bus of the test's own: the item registers once however
// often its menu changes, and again only when the host goes and comes back;
// its first line follows the helper the front door keeps.
#include "tests/e2e/end_to_end.h"

namespace e2e {
namespace {

class TrayHostItem : public EndToEnd {
 protected:
  fs::path tray_host() const {
    return fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests" / "fakes" / "tray_host" /
           "fake-tray-host";
  }
  // Starts a tray host that appends to the record, and waits until it owns its name.
  void start_tray_host(const char* bus) {
    const std::size_t readies = registrations("ready");
    watcher = spawn({tray_host().string(), "watch", record().string()},
                    {{"DBUS_SESSION_BUS_ADDRESS", bus}}, root / "tray.out");
    ASSERT_TRUE(wait_until([&] { return registrations("ready") == readies + 1; }, 10s))
        << slurp(root / "tray.out");
  }
  void stop_tray_host() {
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    watcher = -1;
  }
  fs::path record() const { return root / "tray.rec"; }
  // The record's lines that begin with `what`.
  std::size_t registrations(const std::string& what) const {
    std::istringstream in(slurp(record()));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(what);
    return n;
  }
  std::string last_item() const {
    std::istringstream in(slurp(record()));
    std::string found;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("item ")) found = line.substr(5);
    return found;
  }
  std::string menu_of(const std::string& item) const {
    return sh_out(tray_host().string() + " menu '" + item + "'");
  }
  // Chooses "Start at log-in" in the tray and waits for its entry to follow.
  void toggle_start_at_log_in(const std::string& item) {
    const fs::path entry = root / "config" / "autostart" / "org.ombrel.desktop.desktop";
    const bool was = fs::exists(entry);
    ASSERT_TRUE(sh(tray_host().string() + " click '" + item + "' 'Start at log-in'"))
        << menu_of(item);
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry) != was; }, 10s));
  }
  void TearDown() override {
    if (watcher > 0) stop_tray_host();
    EndToEnd::TearDown();
  }
  pid_t watcher = -1;
};

TEST_F(TrayHostItem, RegistersOnceHoweverOftenItsMenuChangesAndAgainWhenTheHostComesBack) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) GTEST_SKIP() << "needs a session bus of its own";
  start_tray_host(bus);
  // The helpers run behind the front door, which reports the first server's.
  std::ofstream(root / "scenario.json") << json{
      {"hello",
       {{"event", "hello"},
        {"front", 1},
        {"state", "running"},
        {"talk", 1},
        {"working", 2}}}}.dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(wait_until([&] { return registrations("item ") > 0; }, 30s)) << slurp(record());
  const std::string item = last_item();
  // The first server's helper state reaches the menu's first line through
  // the front door, and the menu was built anew for it.
  ASSERT_TRUE(wait_until(
      [&] {
        return menu_of(item).find("\t2 agents working on this computer") != std::string::npos;
      },
      30s))
      << menu_of(item) << slurp(log());
  EXPECT_TRUE(logged("front: the front door answers")) << slurp(log());
  // Each choice of "Start at log-in" builds the menu anew too.
  for (int i = 0; i < 4; ++i) toggle_start_at_log_in(item);
  EXPECT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  EXPECT_EQ(registrations("item "), 1u) << slurp(record());

  // The host goes and another comes: the item registers with it, once.
  stop_tray_host();
  start_tray_host(bus);
  ASSERT_TRUE(wait_until([&] { return registrations("item ") == 2; }, 30s)) << slurp(record());
  EXPECT_NE(menu_of(last_item()).find("\tQuit Ombrel"), std::string::npos) << menu_of(last_item());
  for (int i = 0; i < 2; ++i) toggle_start_at_log_in(last_item());
  EXPECT_EQ(registrations("item "), 2u) << slurp(record());
  stop_app();
}

}  // namespace
}  // namespace e2e
