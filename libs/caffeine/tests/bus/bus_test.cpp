// The system hold on a session bus of the test's own, against the screen
// saver stand-in: the inhibit cookie is taken and given back, a refusal is
// the hold's error, and without a bus the hold is state only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "caffeine/controller.h"
#include "platform/power/screensaver.h"

// Each test but the last spawns a fake screen saver as a child process and compares the lines it
// writes to a record file with what the hold or controller reports. Constructing the service
// blocks until the record shows its first line, so the test body starts against a running process.
// The last test changes the environment of the whole process and puts it back at its end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool eventually(F ok) {
  // At most 1000 sleeps of 10 ms, about ten seconds. The condition runs again after the loop, so
  // it must bear being called twice once it is true.
  for (int i = 0; i < 1000 && !ok(); ++i) std::this_thread::sleep_for(10ms);
  return ok();
}

// The stand-in, started for one test and ended with it.
class Service {
 public:
  explicit Service(bool refuse) {
    record_ = fs::temp_directory_path() / ("screensaver-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter_++));
    // A record left under the same name could already begin with the ready line and end the wait
    // below too early.
    fs::remove(record_);
    std::string program =
        std::string(std::getenv("OMBREL_BUILD_DIR")) + "/tests/fakes/screensaver/fake-screensaver";
    std::string record = record_.string(), refusing = "refuse";
    // The pointers reach into the three strings above, which must outlive the spawn call.
    std::vector<char*> argv{program.data(), record.data()};
    if (refuse) argv.push_back(refusing.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(eventually([&] { return read(record_).starts_with("ready\n"); }));
  }
  ~Service() {
    kill(pid_, SIGTERM);
    // Reaps the child, so it is gone before its record is removed.
    waitpid(pid_, nullptr, 0);
    fs::remove(record_);
  }
  // Cuts the six characters of the ready line; substr would throw on a shorter text.
  std::string calls() const { return read(record_).substr(6); }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  fs::path record_;
};

TEST(ScreenSaverHold, TakesAndGivesBackTheInhibitCookie) {
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  Service service(false);
  power::ScreenSaverHold hold("Ombrel caffeine", "kept awake");
  ASSERT_TRUE(hold.acquire());
  EXPECT_EQ(hold.cookie(), 7u);
  ASSERT_TRUE(hold.acquire());  // held already: no second inhibit
  hold.release();
  EXPECT_FALSE(hold.held());
  EXPECT_TRUE(eventually([&] { return service.calls().find("uninhibit") != std::string::npos; }));
  // One inhibit line for two acquires: the second made no call.
  EXPECT_EQ(service.calls(), "inhibit 7 Ombrel caffeine kept awake\nuninhibit 7\n");
}

TEST(ScreenSaverHold, AControllerHoldsThroughTheBus) {
  Service service(false);
  {
    auto c = vsl_caffeine::Caffeine::solo("Ombrel caffeine");
    EXPECT_TRUE(c->activate(std::nullopt).active);
    EXPECT_EQ(service.calls(), "inhibit 7 Ombrel caffeine kept awake\n");
    EXPECT_FALSE(c->deactivate().active);
  }
  // Read after the controller is destroyed: its end adds no second uninhibit.
  EXPECT_EQ(service.calls(), "inhibit 7 Ombrel caffeine kept awake\nuninhibit 7\n");
}

TEST(ScreenSaverHold, ARefusalIsTheHoldsError) {
  Service service(true);
  auto c = vsl_caffeine::Caffeine::solo("Ombrel caffeine");
  auto s = c->activate(std::nullopt);
  EXPECT_FALSE(s.active);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(*s.error,
            "org.freedesktop.ScreenSaver.Inhibit: GDBus.Error:org.freedesktop.DBus.Error.Failed: "
            "inhibiting is not allowed here");
}

TEST(ScreenSaverHold, WithoutABusTheHoldIsStateOnly) {
  // Copied, because the pointer getenv gives need not survive unsetenv.
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_runtime = runtime ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Cleared too, since D-Bus clients can find the session bus through a socket in this folder.
  unsetenv("XDG_RUNTIME_DIR");
  power::ScreenSaverHold hold("Ombrel caffeine", "kept awake");
  EXPECT_TRUE(hold.acquire());
  EXPECT_TRUE(hold.held());
  EXPECT_FALSE(hold.cookie());
  hold.release();
  EXPECT_FALSE(hold.held());
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
