// The clipboard writer: a hanging clipboard fills the four places and the
// fifth write is refused at once; a real GTK clipboard under the test's X
// server is read back by xclip; program copies are picked out of host
// messages.
#include <gtk/gtk.h>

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

TEST(Clip, ARealClipboardIsReadBackByAnotherProgram) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  // The loop's thread is this one: the route hands the write to it.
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
  for (std::string text : {std::string("Grüße from Ombrel\nline two"), std::string()}) {
    auto written = std::async(std::launch::async, [text] { return clip::set_text(text); });
    auto status = pump(written);
    ASSERT_TRUE(status) << status.error();
    auto read = std::async(std::launch::async, xclip_reads);
    EXPECT_EQ(pump(read), text);
  }
  clip::install(nullptr);
}

}  // namespace
