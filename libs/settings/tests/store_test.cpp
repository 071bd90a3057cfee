#include "settings/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "fixture.h"
#include "settings/normalize.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace vsl_settings;
using settings_test::SettingsDir;
namespace fs = std::filesystem;

// Runs `body` in a child process started together with the others of one
// batch (they wait on a shared pipe); returns the child's pid.
pid_t child(const int gate[2], const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(gate[1]);
    char c;
    (void)::read(gate[0], &c, 1);  // released when the parent closes the write end
    ::_exit(body());
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(SettingsDir, TwoProcessesUpdatingAtOnceLoseNoChange) {
  constexpr int kEach = 150;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> kids;
  for (const char* who : {"left", "right"}) {
    kids.push_back(child(gate, [&, who] {
      Store store(file, older, 10s);
      for (int i = 0; i < kEach; ++i)
        if (!store.update(json{{std::string(who) + "_" + std::to_string(i), i}})) return 1;
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t k : kids) EXPECT_EQ(exit_status(k), 0);

  json stored = json::parse(read(file));
  for (const char* who : {"left", "right"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(stored.contains(std::string(who) + "_" + std::to_string(i))) << who << i;
  EXPECT_EQ(entries(), 2u);  // config.json and config.json.lock, no temporaries left
}

TEST_F(SettingsDir, AnUpdateGivesUpOnALockHeldTooLong) {
  put(file, "{\"cursor\": \"bar\"}");
  int held = ::open((dir / "config.json.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Store store(file, older, 0ms);
  auto got = store.update(json{{"cursor", "underline"}});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("config.json.lock"), std::string::npos) << got.error();
  EXPECT_EQ(read(file), "{\"cursor\": \"bar\"}");
  EXPECT_FALSE(store.last_known());
  ::close(held);
  ASSERT_TRUE(store.update(json{{"cursor", "underline"}}));
  EXPECT_EQ((*store.last_known())["cursor"], "underline");
}

TEST_F(SettingsDir, AnUpdateGoesOnWhenTheLockFileCannotBeMade) {
  fs::create_directories(dir / "config.json.lock" / "x");  // a folder where the lock file belongs
  Store store(file, older);
  ASSERT_TRUE(store.update(json{{"cursor", "bar"}}));
  EXPECT_EQ(store.load()["cursor"], "bar");
}

// Collects the watcher's reports for a test to wait on.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<json> seen;
  void add(const json& s) {
    std::lock_guard l(mu);
    seen.push_back(s);
    cv.notify_all();
  }
  std::optional<json> next(std::chrono::milliseconds within = 10s) {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, within, [&] { return !seen.empty(); })) return std::nullopt;
    json s = seen.front();
    seen.pop_front();
    return s;
  }
};

TEST_F(SettingsDir, WatcherReportsEachDistinctChangeOnce) {
  put(file, "{\"cursor\": \"block\"}");
  Store store(file, older);
  int calls = 0;
  Watcher w(file, older, std::make_shared<KnownSettings>(), [&](const json&) { ++calls; });
  EXPECT_FALSE(w.check());

  // The stamp moves, the settings do not: no report.
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  EXPECT_FALSE(w.check());
  put(file, "{ \"cursor\" : \" Block \" ,\"theme\":1}");  // another text, the same settings
  EXPECT_FALSE(w.check());

  put(file, "{\"cursor\": \"bar\"");  // half-written by a careless program: retried
  EXPECT_FALSE(w.check());
  put(file, "{\"cursor\": \"bar\"}");
  EXPECT_TRUE(w.check());
  EXPECT_FALSE(w.check());
  EXPECT_EQ(calls, 1);
}

TEST_F(SettingsDir, WatcherIgnoresTheStoresOwnUpdates) {
  Store store(file, older);
  int calls = 0;
  Watcher w(file, older, std::make_shared<KnownSettings>(), [&](const json&) { ++calls; });
  // The store's own watcher shares its last-known settings, so it does not hear the store.
  Watch watch = store.watch_every(1h, [&](const json&) { ++calls; });
  ASSERT_TRUE(store.update(json{{"ui_mode", "light"}}));
  watch = Watch();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(w.check());  // an independent watcher does see the new file
  EXPECT_EQ(calls, 1);
}

TEST_F(SettingsDir, WatcherThreadSeesAnotherProcessWithinItsPeriod) {
  put(file, "{}");
  Store store(file, older);
  auto reports = std::make_shared<Reports>();
  std::string thread_name;  // written on the watcher thread before it reports
  Watch watch = store.watch_every(20ms, [reports, &thread_name](const json& s) {
    thread_name = base::this_thread_name();
    reports->add(s);
  });

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t writer = child(gate, [&] {
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), later, 0) != 0) return 1;  // only the stamp
    return save_to(file, json{{"cursor", "underline"}}) ? 0 : 1;
  });
  ::close(gate[0]);
  ::close(gate[1]);
  EXPECT_EQ(exit_status(writer), 0);

  auto got = reports->next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["cursor"], "underline");
  EXPECT_EQ(thread_name, "vsl-settings-watch");
  EXPECT_FALSE(reports->next(100ms));
  EXPECT_EQ((*store.last_known())["cursor"], "underline");

  watch = Watch();  // stops and joins the thread
  auto names = base::live_thread_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "vsl-settings-watch"), names.end());
}

TEST_F(SettingsDir, WatchForeverKeepsRunningWithoutItsHandle) {
  put(file, "{}");
  auto store = std::make_shared<Store>(file, older);
  auto reports = std::make_shared<Reports>();
  store->watch_every(10ms, [reports](const json& s) { reports->add(s); }).forever();
  put(file, "{\"ui_theme\": \"matcha\"}");
  auto got = reports->next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["ui_theme"], "matcha");
}

}  // namespace
