// The keep-awake controller with a recorded hold: labels and statuses, the
// switch file's lines, two controllers following one file, timed holds on an
// injected clock, and failing holds and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/file.h"
#include "caffeine/controller.h"
#include "file_mode.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vsl_caffeine::Caffeine;
using vsl_caffeine::Status;

struct Record {
  std::mutex mu;
  int acquired = 0, released = 0;
  std::optional<std::string> fail;
};

class FakeHold final : public vsl_caffeine::OsHold {
 public:
  explicit FakeHold(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  std::optional<std::string> acquire() override {
    std::lock_guard lock(r_->mu);
    if (r_->fail) return r_->fail;
    ++r_->acquired;
    return std::nullopt;
  }
  void release() override {
    std::lock_guard lock(r_->mu);
    ++r_->released;
  }

 private:
  std::shared_ptr<Record> r_;
};

// Waits (without a time limit of its own beyond a generous guard) for `ok`.
template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 1000; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ok();
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SwitchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("caffeine-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    path = dir / "vsl-caffeine" / "switch";
  }
  void TearDown() override { fs::remove_all(dir); }
  void put(const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::write_whole(path, text));
  }
  std::shared_ptr<Caffeine> make(std::shared_ptr<Record> r, const base::Clock& clock) {
    return Caffeine::build(std::make_unique<FakeHold>(std::move(r)), path, clock);
  }
  fs::path dir, path;
};

TEST(CaffeineLabel, RoundsAsTheMenuShows) {
  struct Case {
    std::optional<std::chrono::milliseconds> rest;
    const char* label;
  } cases[] = {
      {std::nullopt, "∞"}, {45'000ms, "45s"},    {59'500ms, "1m"},    {90'000ms, "1m"},
      {3'599'500ms, "1h"}, {3'660'000ms, "1h1"}, {5'400'000ms, "1h30"}, {400ms, "0s"},
      // A day and more: days and hours.
      {86'399'499ms, "23h59"}, {86'399'500ms, "1d"}, {90'000'000ms, "1d1h"},
      {7'425'694'980'000ms, "85945d13h"},
  };
  for (const auto& c : cases) {
    std::optional<std::chrono::nanoseconds> rest;
    if (c.rest) rest = *c.rest;
    EXPECT_EQ(vsl_caffeine::label(rest), c.label);
  }
}

TEST(CaffeineStatus, RemainingSecondsRoundUp) {
  base::ManualClock clock;
  auto now = clock.monotonic();
  vsl_caffeine::State held{.deadline = now + 61s, .held = true};
  EXPECT_EQ(vsl_caffeine::status_at(held, now),
            (Status{.active = true, .remaining_s = 61, .label = "1m"}));
  held.deadline = now + 400ms;
  EXPECT_EQ(vsl_caffeine::status_at(held, now),
            (Status{.active = true, .remaining_s = 1, .label = "0s"}));
  held.deadline.reset();
  EXPECT_EQ(vsl_caffeine::status_at(held, now), (Status{.active = true, .label = "∞"}));
  vsl_caffeine::State off{.error = "x"};
  EXPECT_EQ(vsl_caffeine::status_at(off, now), (Status{.error = "x"}));
  EXPECT_EQ((Status{.active = true, .remaining_s = 900, .label = "15m"}).to_json().dump(),
            R"({"active":true,"remaining_s":900,"label":"15m","error":null})");
}

TEST(CaffeineSwitch, LinesReadAsFollowersReadThem) {
  using vsl_caffeine::parse_switch;
  EXPECT_EQ(parse_switch("on 0\n")->deadline, 0ms);
  EXPECT_EQ(parse_switch("on +123\n")->deadline, 123ms);
  EXPECT_TRUE(parse_switch("on\n")->on);
  EXPECT_FALSE(parse_switch("on\n")->deadline);
  EXPECT_FALSE(parse_switch("off junk")->on);
  for (const char* ignored :
       {"on -1\n", "on 12a\n", "on +\n", "on -\n", "on 99999999999999999999999\n", "", "maybe\n"})
    EXPECT_FALSE(parse_switch(ignored)) << ignored;
  // The largest number is a deadline no clock reaches.
  EXPECT_GT(parse_switch("on 18446744073709551615")->deadline, 1000000h);
  for (const char* ignored : {"on 18446744073709551616"})
    EXPECT_FALSE(parse_switch(ignored)) << ignored;
}

TEST_F(SwitchFile, ActivateWritesTheLineAndFollowersFollowWithinAPoll) {
  auto ra = std::make_shared<Record>(), rb = std::make_shared<Record>();
  auto& clock = base::SystemClock::instance();
  auto a = make(ra, clock);
  auto b = make(rb, clock);
  EXPECT_FALSE(b->status().active);

  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    clock.wall().time_since_epoch() + 15min)
                    .count();
  auto s = a->activate(15);
  EXPECT_TRUE(s.active);
  ASSERT_TRUE(s.remaining_s);
  EXPECT_GT(*s.remaining_s, 800u);  // counted from when the hold was taken
  auto line = read(path);
  ASSERT_TRUE(line.starts_with("on ")) << line;
  EXPECT_GE(std::stoll(line.substr(3)), before);
  ASSERT_TRUE(eventually([&] { return b->status().active; }));
  // Its own deadline is the file's, so at most 15 minutes are left.
  ASSERT_TRUE(b->status().remaining_s);
  EXPECT_LE(*b->status().remaining_s, 900u);
  EXPECT_GT(*b->status().remaining_s, 800u);
  EXPECT_EQ(rb->acquired, 1);

  a->deactivate();
  EXPECT_EQ(read(path), "off\n");
  ASSERT_TRUE(eventually([&] { return !b->status().active; }));
  EXPECT_EQ(rb->released, 1);

  b->activate(0);  // 0 minutes: without end
  EXPECT_EQ(read(path), "on\n");
  ASSERT_TRUE(eventually([&] { return a->status().active; }));
  EXPECT_EQ(a->status().label, "∞");
}

TEST_F(SwitchFile, AFileAlreadyOnIsFollowedBeforeTheControllerIsReturned) {
  put("on\n");
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  auto c = make(std::make_shared<Record>(), clock);
  EXPECT_TRUE(c->status().active);
}

TEST_F(SwitchFile, PastAndMalformedDeadlines) {
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  auto r = std::make_shared<Record>();
  auto c = make(r, clock);
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch())
          .count();

  put("on 0\n");  // not holding: nothing to turn off
  c->follow_file();
  EXPECT_FALSE(c->status().active);
  EXPECT_EQ(r->acquired, 0);

  put("on +" + std::to_string(now_ms + 60'000) + "\n");
  c->follow_file();
  EXPECT_EQ(c->status(), (Status{.active = true, .remaining_s = 60, .label = "1m"}));

  for (const char* ignored : {"on -1\n", "on 12a\n", "on +\n"}) {
    put(ignored);
    c->follow_file();
    EXPECT_TRUE(c->status().active) << ignored;
  }

  int changes = 0;
  c->on_change([&](const Status&) { ++changes; });
  put("on 0\n");  // holding: a passed deadline turns it off
  c->follow_file();
  EXPECT_FALSE(c->status().active);
  c->follow_file();  // the same text is news only once
  EXPECT_EQ(changes, 1);
}

TEST_F(SwitchFile, DeadlinesBeyondWhatTheClocksCountStayFarAhead) {
  constexpr std::uint64_t century_s = 100ull * 365 * 24 * 3600;
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch())
          .count();
  auto c = make(std::make_shared<Record>(), clock);
  // The most minutes there are: more than a clock of nanoseconds can add.
  auto s = c->activate(std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(s.active);
  ASSERT_TRUE(s.remaining_s);
  EXPECT_GT(*s.remaining_s, century_s);
  const auto line = read(path);
  ASSERT_TRUE(line.starts_with("on ")) << line;
  EXPECT_GT(std::stoll(line.substr(3)), now_ms);

  // A follower reads the largest deadline a line holds the same way.
  for (const char* far : {"on 18446744073709551615\n", "on 9223372036854775807\n"}) {
    auto r = std::make_shared<Record>();
    auto follower = make(r, clock);
    put("off\n");
    follower->follow_file();
    put(far);
    follower->follow_file();
    auto followed = follower->status();
    EXPECT_TRUE(followed.active) << far;
    ASSERT_TRUE(followed.remaining_s) << far;
    EXPECT_GT(*followed.remaining_s, century_s) << far;
  }
}

TEST_F(SwitchFile, ATimedHoldEndsAtItsDeadlineWithoutWriting) {
  // The replaced hold's deadline thread may wake after the test: what it
  // reaches is never freed.
  base::ManualClock& clock = *new base::ManualClock(base::Clock::Wall{} + 1000h);
  auto r = std::make_shared<Record>();
  auto c = make(r, clock);
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Status> list;
  };
  auto shared = std::make_shared<Seen>();
  auto& [mu, cv, seen] = *shared;
  c->on_change([shared](const Status& s) {
    std::lock_guard lock(shared->mu);
    shared->list.push_back(s);
    shared->cv.notify_all();
  });

  c->activate(15);
  const std::string line = read(path);
  // Replaced before its deadline: the first deadline thread must not end the second hold.
  clock.advance(5min);
  c->activate(15);
  clock.advance(10min);  // the first deadline passes
  EXPECT_TRUE(c->status().active);
  EXPECT_EQ(c->status().remaining_s, 300u);

  clock.advance(5min);  // the second one
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !seen.back().active; }));
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_NE(read(path), "off\n");  // left for the followers to end on their own
  EXPECT_EQ(r->released, 1);
}

// Threads of this process now.
std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Timed holds turned on and off many times leave one timer, not a sleeping
// thread per deadline; the newest deadline still ends the hold.
TEST_F(SwitchFile, ManyTimedHoldsShareOneTimer) {
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  auto r = std::make_shared<Record>();
  auto c = make(r, clock);
  const std::size_t before = thread_count();
  for (int i = 0; i < 400; ++i) {
    c->activate(15);
    c->deactivate();
  }
  c->activate(30);
  c->activate(15);
  EXPECT_LE(thread_count(), before + 1);
  clock.advance(15min);
  ASSERT_TRUE(eventually([&] { return !c->status().active; }));
  std::lock_guard lock(r->mu);
  EXPECT_EQ(r->acquired, 401);
  EXPECT_EQ(r->released, 401);
}

TEST_F(SwitchFile, AFailingHoldGivesItsErrorAndLeavesTheFileOn) {
  auto r = std::make_shared<Record>();
  r->fail = "no screen saver";
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  auto c = make(r, clock);
  auto s = c->activate(std::nullopt);
  EXPECT_EQ(s, (Status{.error = "no screen saver"}));
  EXPECT_EQ(read(path), "on\n");
  r->fail.reset();
  EXPECT_EQ(c->activate(std::nullopt), (Status{.active = true, .label = "∞"}));  // cleared
}

// Runs `work` on a thread of its own; false when it has not finished within
// five seconds. A reader stuck on a FIFO is then let go by `unstick`, so
// that a failure ends the test instead of hanging it.
template <class F, class U>
bool finishes(F work, U unstick) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(5s) == std::future_status::ready) return true;
  while (done.wait_for(100ms) != std::future_status::ready) unstick();
  return false;
}

// Whatever lies at the switch, neither making the controller nor turning it
// on waits for it: a FIFO (read, it blocks until someone writes), a device,
// a folder, and regular files at and past the switch's 4096-byte bound.
TEST_F(SwitchFile, WhatIsNotASmallRegularFileIsRefusedWithoutWaitingForIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay;
    bool followed;  // the controller is on from the start
  };
  const std::string on_at_bound = "on" + std::string(4094, ' ');
  int silent_writer = -1;
  const Case cases[] = {
      {"a FIFO nobody writes", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       false},
      {"a FIFO held open by a silent writer",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         silent_writer = ::open(p.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
         ASSERT_GE(silent_writer, 0);
       },
       false},
      {"a link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       },
       false},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a regular file at the bound",
       [&](const fs::path& p) { ASSERT_TRUE(base::write_whole(p, on_at_bound)); }, true},
      {"a regular file one byte past it",
       [&](const fs::path& p) { ASSERT_TRUE(base::write_whole(p, on_at_bound + " ")); }, false},
  };
  // The writer goes, and one more comes and goes: a stuck reader sees the end.
  auto unstick = [&] {
    if (silent_writer >= 0) ::close(silent_writer), silent_writer = -1;
    if (int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(path.parent_path());
    c.lay(path);
    auto record = std::make_shared<Record>();
    std::shared_ptr<Caffeine> controller;
    ASSERT_TRUE(
        finishes([&] { controller = make(record, base::SystemClock::instance()); }, unstick))
        << "making the controller waited on the switch";
    EXPECT_EQ(controller->status().active, c.followed);
    // A few polls pass over it; then the person turns keep-awake on.
    std::this_thread::sleep_for(1200ms);
    Status on;
    ASSERT_TRUE(finishes([&] { on = controller->activate(std::nullopt); }, unstick))
        << "turning it on waited on the switch";
    EXPECT_TRUE(on.active);
    controller.reset();
    unstick();
  }
}

TEST_F(SwitchFile, AnUnwritableSwitchIsAnErrorButKeepAwakeGoesOn) {
  fs::create_directories(dir);
  std::ofstream(dir / "vsl-caffeine") << "a file where the folder should be";
  base::ManualClock clock(base::Clock::Wall{} + 1000h);
  auto c = make(std::make_shared<Record>(), clock);
  auto s = c->activate(std::nullopt);
  EXPECT_TRUE(s.active);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.error->starts_with("shared switch " + path.string() + ": ")) << *s.error;
}

// Under umask 000 the switch's folders are the person's alone, one an older
// version left wider is narrowed, and a folder above them there before keeps
// its mode.
TEST_F(SwitchFile, TheSwitchsFoldersArePrivateUnderAnyUmask) {
  const support::OpenUmask open_umask;
  struct Case {
    const char* what;
    bool dir_there;     // the folder above, 0755
    mode_t switch_dir;  // the switch's folder there before with this mode, or 0
    mode_t dir_after;
  } cases[] = {
      {"nothing there", false, 0, 0700},
      {"a shared folder above", true, 0, 0755},
      {"a wide switch folder", true, 0777, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    if (c.dir_there) {
      fs::create_directories(dir);
      ::chmod(dir.c_str(), 0755);
    }
    if (c.switch_dir) {
      fs::create_directories(path.parent_path());
      ::chmod(path.parent_path().c_str(), c.switch_dir);
    }
    base::ManualClock clock(base::Clock::Wall{} + 1000h);
    auto caffeine = make(std::make_shared<Record>(), clock);
    EXPECT_EQ(caffeine->activate(std::nullopt).error, std::nullopt);
    EXPECT_EQ(support::mode_of(dir), c.dir_after);
    EXPECT_EQ(support::mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(support::mode_of(path), 0600u);
  }
}

// A hold whose first acquire hangs until the test lets it go, then answers
// `first`; later ones succeed at once.
class SlowHold final : public vsl_caffeine::OsHold {
 public:
  SlowHold(std::shared_ptr<Record> r, std::optional<std::string> first)
      : r_(std::move(r)), first_(std::move(first)) {}
  std::optional<std::string> acquire() override {
    std::unique_lock lock(r_->mu);
    if (calls_++ == 0) {
      gate_.wait(lock, [&] { return open_; });
      if (first_) return first_;
    }
    ++r_->acquired;
    return std::nullopt;
  }
  void release() override {
    std::lock_guard lock(r_->mu);
    ++r_->released;
  }
  void open() {
    std::lock_guard lock(r_->mu);
    open_ = true;
    gate_.notify_all();
  }

 private:
  std::shared_ptr<Record> r_;
  std::optional<std::string> first_;
  std::condition_variable_any gate_;
  int calls_ = 0;
  bool open_ = false;
};

TEST(CaffeineSolo, AHoldThatAnswersTooLateIsNeitherKeptNorTakenForTheNextAnswer) {
  struct Case {
    std::optional<std::string> late;  // what the hanging acquire finally says
    int released;                     // holds given back for it
  } cases[] = {{std::nullopt, 1}, {"late failure", 0}};
  for (const auto& c : cases) {
    auto r = std::make_shared<Record>();
    auto hold = std::make_unique<SlowHold>(r, c.late);
    auto* slow = hold.get();
    auto caffeine = Caffeine::build(std::move(hold), std::nullopt);
    EXPECT_EQ(caffeine->activate(std::nullopt), (Status{.error = "caffeine thread did not answer"}));
    slow->open();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(r->mu);
      return r->released == c.released && r->acquired == (c.late ? 0 : 1);
    }));
    // The next request gets its own answer.
    EXPECT_EQ(caffeine->activate(std::nullopt), (Status{.active = true, .label = "∞"}));
  }
}

TEST(CaffeineSolo, WorksWithoutAFileAndReleasesWhenGone) {
  auto r = std::make_shared<Record>();
  {
    auto c = Caffeine::build(std::make_unique<FakeHold>(r), std::nullopt);
    EXPECT_FALSE(c->is_shared());
    EXPECT_TRUE(c->activate(std::nullopt).active);
    EXPECT_TRUE(c->activate(std::nullopt).active);  // no second assertion
  }
  EXPECT_EQ(r->acquired, 1);  // held already: no second hold
  EXPECT_EQ(r->released, 1);  // at the end of the controller
}

// Sets environment variables for one scope and puts them back after it.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* was = std::getenv(name);
      saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Env() {
    for (const auto& [name, was] : saved_)
      was ? setenv(name.c_str(), was->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(CaffeineSwitch, LiesInThePersonsDataFolder) {
  struct Case {
    const char* home;
    const char* data;
    std::optional<fs::path> path;
  } cases[] = {
      {"/home/someone", nullptr, fs::path("/home/someone/.local/share/vsl-caffeine/switch")},
      {"/home/someone", "/data", fs::path("/data/vsl-caffeine/switch")},
      {"/home/someone", "relative", fs::path("/home/someone/.local/share/vsl-caffeine/switch")},
      {"", "/data", fs::path("/data/vsl-caffeine/switch")},
      {"", nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "(none)") + " " + (c.data ? c.data : "(none)"));
    Env env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.data);
    EXPECT_EQ(vsl_caffeine::shared_switch_path(), c.path);
  }
}

TEST(CaffeineSwitch, OneAnEarlierVersionKeptUnderLibraryMovesOnceAndItsFoldersGo) {
  const fs::path home =
      fs::temp_directory_path() / ("caffeine-old-switch-" + std::to_string(::getpid()));
  const fs::path old_folder = home / "Library" / "Application Support" / "vsl-caffeine";
  const fs::path moved = home / ".local" / "share" / "vsl-caffeine" / "switch";
  Env env;
  env.set("HOME", home.c_str());
  env.set("XDG_DATA_HOME", nullptr);
  struct Case {
    const char* name;
    std::optional<std::string> at_new;  // a switch already in the new place
    bool beside;                        // the person's own file in ~/Library
    std::string after;                  // the new switch afterwards
  } cases[] = {
      {"moved", std::nullopt, false, "on 1234\n"},
      {"the new one wins", "off\n", false, "off\n"},
      {"the person's own Library stays", std::nullopt, true, "on 1234\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(old_folder);
    std::ofstream(old_folder / "switch") << "on 1234\n";
    if (c.beside) std::ofstream(home / "Library" / "notes") << "mine";
    if (c.at_new) {
      fs::create_directories(moved.parent_path());
      std::ofstream(moved) << *c.at_new;
    }
    const mode_t umask_before = ::umask(0);
    EXPECT_EQ(vsl_caffeine::shared_switch_path(), moved);
    ::umask(umask_before);
    EXPECT_EQ(read(moved), c.after);
    // The folders made for it are private whatever the umask.
    if (!c.at_new) {
      for (const fs::path& made : {home / ".local", moved.parent_path()})
        EXPECT_EQ(support::mode_of(made), 0700u) << made;
    }
    EXPECT_FALSE(fs::exists(old_folder));
    EXPECT_FALSE(fs::exists(home / "Library" / "Application Support"));
    EXPECT_EQ(fs::exists(home / "Library" / "notes"), c.beside);
    EXPECT_EQ(fs::exists(home / "Library"), c.beside);
    // Once: the next look finds nothing left to move.
    EXPECT_EQ(vsl_caffeine::shared_switch_path(), moved);
    EXPECT_EQ(read(moved), c.after);
  }
  fs::remove_all(home);
}

}  // namespace
