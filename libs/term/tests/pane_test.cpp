// Panes on real shells in real pseudo-terminals.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "frame_reader.h"
#include "term/pane.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vsl_term::pane;

namespace {

// Collects a pane's events, paints its frames and acknowledges each one.
class Recorder {
 public:
  // The pane's threads run this function. It holds mu_ for the whole event, so a waiting predicate
  // never sees half of one. It captures `this`, so the recorder has to outlive those threads.
  Sink sink() {
    return [this](Out o) {
      std::lock_guard lock(mu_);
      if (auto* f = std::get_if<out::Frame>(&o)) {
        auto frame = frame_reader::read(f->bytes);
        if (frame) {
          canvas_.apply(*frame);
          last_ = *frame;
          ++frames_;
          // pane_ is null until attach() is called; a frame that comes earlier is painted but not
          // acknowledged.
          if (pane_) pane_->ack(frame->seq);
        } else {
          bad_frame_ = frame.error();
        }
      } else if (auto* s = std::get_if<out::Shell>(&o)) {
        shells_.push_back(*s);
      } else if (auto* d = std::get_if<out::Done>(&o)) {
        done_.push_back(*d);
      } else if (auto* e = std::get_if<out::Exit>(&o)) {
        exits_.push_back(e->code);
      } else if (auto* t = std::get_if<out::Title>(&o)) {
        titles_.push_back(t->text);
      } else if (auto* n = std::get_if<out::Notice>(&o)) {
        notices_.push_back(n->notice.body);
      }
      cv_.notify_all();
    };
  }
  // Needed as a separate step because the sink must exist before spawn can return a pane. The
  // pointer is not owned, so the pane has to stay where it is while events arrive.
  void attach(const Pane* p) {
    std::lock_guard lock(mu_);
    pane_ = p;
  }
  // `pred` runs with mu_ held: it may read the fields directly but must not lock mu_ again. The
  // result is false if the limit passes first.
  template <class F>
  bool wait(F&& pred, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(*this); });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const Pane* pane_ = nullptr;
  frame_reader::Canvas canvas_;
  frame_reader::Frame last_;
  int frames_ = 0;
  std::string bad_frame_;
  std::vector<out::Shell> shells_;
  std::vector<out::Done> done_;
  // A list and not a flag, so that a second exit report would be noticed.
  std::vector<std::optional<std::uint32_t>> exits_;
  std::vector<std::string> titles_;
  std::vector<std::string> notices_;
};

// Takes no lock itself; call it from a predicate given to wait(), where mu_ is already held.
bool shows(Recorder& r, const std::string& text) { return r.canvas_.text().find(text) != std::string::npos; }

// Depends on the pane's threads having names that start with "vsl-"; rfind at position 0 is a
// prefix test.
bool no_pane_threads() {
  auto live = base::live_thread_names();
  return std::none_of(live.begin(), live.end(), [](const std::string& n) { return n.rfind("vsl-", 0) == 0; });
}

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pane-XXXXXX").string();
    // Links in the temporary path are resolved here because the tests compare this path with the
    // folder a shell reports.
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directory(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);  // no rc files of the person's
    ::unsetenv("ZDOTDIR");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PaneTest, BashWithShellIntegration) {
  ::setenv("SHELL", "/bin/bash", 1);
  Recorder rec;
  PaneConfig config;
  config.cwd = dir_.string();
  auto pane = Pane::spawn(config, rec.sink());
  ASSERT_TRUE(pane) << pane.error();
  rec.attach(&*pane);
  EXPECT_EQ(pane->program(), "/bin/bash");
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.shells_.empty(); }));
  {
    std::lock_guard lock(rec.mu_);
    EXPECT_EQ(rec.shells_[0], (out::Shell{dir_.string(), 1, true, false}));
  }
  // The shell does the sum, so "hello-42" can only come from the command's output and not from the
  // echo of the typed line.
  pane->write("echo hello-$((6*7))\r");
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.done_.empty() && shows(r, "hello-42"); }));
  {
    std::lock_guard lock(rec.mu_);
    EXPECT_EQ(rec.done_[0], (out::Done{0, "echo hello-$((6*7))"}));
  }
  pane->resize(100, 30);
  pane->write("stty size\r");
  // resize() takes columns first but stty prints rows first, hence "30 100". The frame's own size
  // is checked as well as the terminal's.
  ASSERT_TRUE(rec.wait([](Recorder& r) { return shows(r, "30 100") && r.last_.cols == 100 && r.last_.rows == 30; }));
  pane->write("exit 3\r");
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.exits_.empty(); }));
  {
    std::lock_guard lock(rec.mu_);
    EXPECT_EQ(rec.exits_, (std::vector<std::optional<std::uint32_t>>{3u}));
    EXPECT_TRUE(rec.bad_frame_.empty()) << rec.bad_frame_;
  }
  EXPECT_EQ(pane->state(), PaneState::Closed);
  // The threads may end a little after the exit report, so they get up to 100 polls of 20ms, about
  // two seconds.
  for (int i = 0; i < 100 && !no_pane_threads(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(no_pane_threads());
  // The process id in the prefix limits the check to this run's folders; those of other test
  // processes do not count.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_NE(e.path().filename().string().rfind("vsl-bash-" + std::to_string(::getpid()) + "-", 0), 0u)
        << "launch folder left behind";
  EXPECT_GT(pane->counters().frames, 0u);
  EXPECT_GT(pane->counters().read_bytes, 0u);
}

TEST_F(PaneTest, ZshReportsFolderAndFailedCommands) {
  ::setenv("SHELL", "/bin/zsh", 1);
  Recorder rec;
  PaneConfig config;
  config.cwd = dir_.string();
  auto pane = Pane::spawn(config, rec.sink());
  ASSERT_TRUE(pane) << pane.error();
  rec.attach(&*pane);
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.shells_.empty(); }));
  pane->write("cd /\r");
  // Waits for an idle prompt as well as the new folder, so the next command is typed to a shell
  // that is ready for it.
  ASSERT_TRUE(rec.wait([](Recorder& r) { return r.shells_.back().cwd == "/" && !r.shells_.back().busy; }));
  pane->write("false\r");
  // `cd /` is the first finished command, so the failing one is at index 1.
  ASSERT_TRUE(rec.wait([](Recorder& r) { return r.done_.size() >= 2; }));
  {
    std::lock_guard lock(rec.mu_);
    EXPECT_EQ(rec.done_[1], (out::Done{1, "false"}));
  }
  pane->close();
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.exits_.empty(); }));
  pane->write("ignored\r");  // after close: discarded
  std::lock_guard lock(rec.mu_);
  EXPECT_EQ(rec.exits_.size(), 1u);
}

TEST_F(PaneTest, ExplicitCommandGetsNoIntegration) {
  Recorder rec;
  PaneConfig config;
  // The bars separate the three variables; nothing between the last bar and the y means that
  // ZDOTDIR is empty. The notice and the title follow as escape sequences.
  config.command = std::vector<std::string>{"/bin/sh", "-c", "printf 'x%s|%s|%sy\\033]9;built\\007\\033]2;named\\007' \"$TERM_PROGRAM\" \"$TERM\" \"$ZDOTDIR\"; sleep 0.2"};
  config.env = {{"TERM", "dumb"}};
  config.plain_shell = false;
  auto pane = Pane::spawn(config, rec.sink());
  ASSERT_TRUE(pane) << pane.error();
  rec.attach(&*pane);
  ASSERT_TRUE(rec.wait([](Recorder& r) { return shows(r, "xvelsar|dumb|y"); })) << rec.canvas_.text();
  EXPECT_FALSE(pane->mouse(vsl_term::input::MouseEvent{}));
  ASSERT_TRUE(rec.wait([](Recorder& r) { return !r.exits_.empty(); }));
  std::lock_guard lock(rec.mu_);
  EXPECT_EQ(rec.exits_[0], 0u);
  EXPECT_TRUE(rec.shells_.empty());
  EXPECT_EQ(rec.notices_, (std::vector<std::string>{"built"}));
  EXPECT_EQ(rec.titles_, (std::vector<std::string>{"named"}));
}

TEST_F(PaneTest, ProgramThatCannotStartIsAnError) {
  PaneConfig config;
  config.command = std::vector<std::string>{"/nonexistent/program"};
  auto pane = Pane::spawn(config, [](Out) {});
  ASSERT_FALSE(pane);
  // The reason comes back from spawn itself, as the system's text for a missing file, and not
  // later as an exit event.
  EXPECT_NE(pane.error().find("No such file"), std::string::npos) << pane.error();
}

// A program that writes twice and ends at once, with a view that never
// acknowledges: the second write waits for the frame thread's last frame,
// and the exit comes after it.
TEST_F(PaneTest, TheExitComesAfterTheLastFrame) {
  // The order depends on how the threads happen to run, so one good round would prove little.
  for (int round = 0; round < 5; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    frame_reader::Canvas canvas;
    std::vector<std::string> order;
    PaneConfig config;
    config.command =
        std::vector<std::string>{"/bin/sh", "-c", "printf first; sleep 0.05; printf ' second'"};
    auto pane = Pane::spawn(config, [&](Out o) {
      std::lock_guard lock(mu);
      if (auto* f = std::get_if<out::Frame>(&o)) {
        if (auto frame = frame_reader::read(f->bytes)) canvas.apply(*frame);
        order.push_back("frame");
      } else if (std::holds_alternative<out::Exit>(o)) {
        // Judges the canvas at the moment the exit arrives; text painted later cannot turn "exit
        // early" into a pass.
        order.push_back(canvas.text().find("first second") != std::string::npos ? "exit after all"
                                                                                : "exit early");
      } else {
        return;
      }
      cv.notify_all();
    });
    ASSERT_TRUE(pane) << pane.error();
    std::unique_lock lock(mu);
    ASSERT_TRUE(
        cv.wait_for(lock, 15s, [&] { return !order.empty() && order.back().starts_with("exit"); }));
    lock.unlock();
    std::this_thread::sleep_for(100ms);  // room for a frame that would come too late
    lock.lock();
    // A frame that came during the pause would now be the last entry, so this fails for late
    // frames too.
    EXPECT_EQ(order.back(), "exit after all") << round << ": " << canvas.text();
  }
}

// The kernel refuses the pane a second descriptor of its terminal: spawning
// fails with that reason, and the program it started is gone, not left to
// run without a reader.
void refuse_descriptor_copies() {
  // The filter loads the call number; anything but fcntl jumps three steps ahead to the allow. For
  // fcntl it loads the second argument: F_DUPFD_CLOEXEC gets EMFILE, and other commands skip that
  // step and are allowed.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_DUPFD_CLOEXEC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  // The order matters: without the no-new-privileges flag, the kernel refuses a filter from an
  // unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    ::_exit(3);
}

// Exits 0 when spawning failed and left no child behind.
[[noreturn]] void spawn_without_copies() {
  // The filter cannot be taken off again, so this function must run only in the death test's child
  // process.
  refuse_descriptor_copies();
  PaneConfig config;
  // Sleeps long enough to be found by the waitpid below if spawn left it behind.
  config.command = std::vector<std::string>{"sleep", "30"};
  auto pane = Pane::spawn(config, [](Out) {});
  // The exit codes tell the outcomes apart: 1 for a pane that started, 2 for a child left behind,
  // 3 for a filter that could not be set.
  if (pane) ::_exit(1);
  // EXPECT_EXIT matches its pattern against standard error, so the reason has to be printed there.
  std::fprintf(stderr, "%s\n", pane.error().c_str());
  ::_exit(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? 0 : 2);
}

TEST_F(PaneTest, SpawnFailsWhenItCannotCopyTheTerminalDescriptor) {
  // This style runs the test program anew for the child instead of only forking, so no threads of
  // earlier tests matter to it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(spawn_without_copies(), ::testing::ExitedWithCode(0), "Too many open files");
}

}  // namespace
