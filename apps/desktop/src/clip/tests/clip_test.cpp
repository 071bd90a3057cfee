// The clipboard writer and reader: a hanging clipboard fills the four places
// and the fifth write is refused at once; a real GTK clipboard under the
// test's X server is read back by xclip, and what xclip offers on the
// clipboard and PRIMARY is read, a MiB whole; an owner that never answers
// gives "did not answer" in time; program copies are picked out of host
// messages.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "clip/clip.h"

namespace {

using namespace std::chrono_literals;

// A job that hangs until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(Clip, AHangingClipboardGivesFourNoAnswersThenBusy) {
  ASSERT_EQ(clip::in_flight.load(), 0u);
  auto gate = std::make_shared<Gate>();
  std::vector<std::future<base::Status>> stuck;
  for (int i = 0; i < 4; ++i)
    stuck.push_back(std::async(std::launch::async, [gate] {
      return clip::run_with([gate]() -> base::Status {
        gate->wait();
        return {};
      });
    }));
  while (clip::in_flight.load() < 4) std::this_thread::sleep_for(1ms);
  auto fifth = clip::run_with([]() -> base::Status { return {}; });
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "The clipboard is busy: another app is not answering.");
  for (auto& f : stuck) {
    auto s = f.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "The clipboard did not answer.");
  }
  EXPECT_EQ(clip::in_flight.load(), 4u);  // the writers go on
  gate->release();
  while (clip::in_flight.load() > 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(clip::run_with([]() -> base::Status { return {}; }));
  EXPECT_EQ(clip::in_flight.load(), 0u);
}

TEST(Clip, TheWritersOwnErrorComesBackUnchanged) {
  auto s = clip::run_with([]() -> base::Status { return base::fail("no clipboard here"); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no clipboard here");
}

TEST(Clip, ProgramCopiesArePickedOutOfHostMessages) {
  using nlohmann::json;
  EXPECT_EQ(clip::program_copy(json::parse(R"({"t":"clip","text":"abc"})")), "abc");
  EXPECT_EQ(clip::program_copy(json::parse(R"({"t":"clip","text":""})")), "");
  for (const char* none : {R"({"t":"clip"})", R"({"t":"clip","text":5})",
                           R"({"t":"title","text":"abc"})", R"(["clip"])"})
    EXPECT_FALSE(clip::program_copy(json::parse(none))) << none;
}

// Runs the loop of this (main) thread until `f` is ready.
template <class T>
T pump(std::future<T>& f) {
  while (f.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  return f.get();
}

std::string xclip_reads() {
  std::string out;
  FILE* p = popen("xclip -o -selection clipboard", "r");
  if (!p) return "<no xclip>";
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The loop's thread is this one: the route hands the job to it.
void route_to_this_thread() {
  clip::install([](std::function<base::Status()> write, std::function<void(base::Status)> done) {
    auto* job = new std::pair(std::move(write), std::move(done));
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* j = static_cast<decltype(job)>(data);
          j->second(j->first());
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
  });
}

TEST(Clip, ARealClipboardIsReadBackByAnotherProgram) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  route_to_this_thread();
  for (std::string text : {std::string("Grüße from Ombrel\nline two"), std::string()}) {
    auto written = std::async(std::launch::async, [text] { return clip::set_text(text); });
    auto status = pump(written);
    ASSERT_TRUE(status) << status.error();
    auto read = std::async(std::launch::async, xclip_reads);
    EXPECT_EQ(pump(read), text);
  }
  clip::install(nullptr);
}

// xclip owning `selection` with `text`, in the foreground; its pid.
pid_t xclip_offers(const std::string& selection, const std::string& text) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    // xclip -quiet tells of each request on its output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(in[1]);
    execlp("xclip", "xclip", "-quiet", "-i", "-selection", selection.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = write(in[1], text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  close(in[1]);
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

base::Result<std::string> read_now(clip::Selection which) {
  auto read = std::async(std::launch::async, [which] { return clip::get_text(which); });
  return pump(read);
}

TEST(Clip, WhatAnotherProgramOffersIsReadWholeFromTheClipboardAndPrimary) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  route_to_this_thread();
  std::string big;
  for (int i = 0; big.size() < (1u << 20); ++i) big += "line " + std::to_string(i) + " Grüße\n";
  big.resize(1u << 20);
  struct Case {
    const char* selection;
    clip::Selection which;
    std::string text;
  } cases[] = {
      {"clipboard", clip::Selection::Clipboard, "from xclip\nsecond line"},
      {"primary", clip::Selection::Primary, "selected elsewhere"},
      {"clipboard", clip::Selection::Clipboard, big},
  };
  for (const auto& c : cases) {
    pid_t owner = xclip_offers(c.selection, c.text);
    ASSERT_GT(owner, 0);
    // xclip owns the selection once another reader sees its text.
    std::string seen;
    for (int i = 0; i < 200 && seen != c.text; ++i) {
      auto read = read_now(c.which);
      seen = read ? *read : "";
      if (seen != c.text) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen.size(), c.text.size()) << c.selection;
    EXPECT_TRUE(seen == c.text) << c.selection;
    end(owner);
  }
  clip::install(nullptr);
}

TEST(Clip, AnOwnerThatNeverAnswersGivesNoAnswerAndAnEmptyOneNoText) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  route_to_this_thread();
  pid_t owner = xclip_offers("clipboard", "soon stopped");
  ASSERT_GT(owner, 0);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200; ++i) {
      if (auto read = read_now(clip::Selection::Clipboard); read && *read == "soon stopped")
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }());
  kill(owner, SIGSTOP);
  auto hung = read_now(clip::Selection::Clipboard);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "The clipboard did not answer.");
  // Once the owner answers, its late answer ends the stuck read.
  kill(owner, SIGCONT);
  auto pumped = std::async(std::launch::async, [] {
    while (clip::in_flight.load() > 0) std::this_thread::sleep_for(5ms);
  });
  pump(pumped);
  end(owner);
  // Empty text is no text to paste.
  pid_t empty = xclip_offers("clipboard", "");
  ASSERT_GT(empty, 0);
  base::Result<std::string> nothing = std::string("not read");
  for (int i = 0; i < 200; ++i) {
    nothing = read_now(clip::Selection::Clipboard);
    if (!nothing && nothing.error() == "The clipboard holds no text.") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "The clipboard holds no text.");
  end(empty);
  clip::install(nullptr);
}

}  // namespace
