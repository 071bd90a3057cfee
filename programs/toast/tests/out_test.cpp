// The bounded output queue and its writer, on a pipe that the test reads late.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bin/tostary/out.h"

namespace tostary {
namespace {

// Reads lines from `fd` until one satisfies `last`.
std::vector<std::string> read_until(int fd, const std::function<bool(const std::string&)>& last) {
  std::vector<std::string> lines;
  std::string buf;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return lines;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return lines;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      lines.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
      if (last(lines.back())) return lines;
    }
  }
}

TEST(OutQueue, LinesDroppedWhileStdoutIsStuckAreCountedInTheStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int pipe_bytes = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipe_bytes, 0);
  Out out = writer(fds[1]);
  const int total = 10000;
  for (int i = 0; i < total; ++i)
    out.line(R"({"event":"dismiss","id":"card-)" + std::to_string(i) + R"(","how":"timeout"})");
  // Each report counts the lines dropped since the line before it; how the
  // writer's first few lines interleave with the queue filling up decides
  // whether there is one report or several. Together they account for every line.
  const std::string head = R"({"event":"error","message":")";
  int next = 0, reports = 0;
  std::size_t delivered = 0;
  auto lines = read_until(fds[0], [&](const std::string& l) {
    if (l.starts_with(head) && l.find(" dropped: stdout was not read") != std::string::npos) {
      next += std::stoi(l.substr(head.size()));
      ++reports;
    } else {
      EXPECT_NE(l.find("card-" + std::to_string(next) + "\""), std::string::npos) << l;  // in order
      ++next, ++delivered;
    }
    return next >= total;
  });
  EXPECT_EQ(next, total);
  EXPECT_GE(reports, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("dropped"), std::string::npos);
  // The queue, the line in the writer's hand and what the pipe itself holds.
  EXPECT_LE(delivered, kDropAt + 1 + static_cast<std::size_t>(pipe_bytes) / 40);
  ::close(fds[0]);
}

TEST(OutQueue, TheWaitingThreadGivesUpOnAStuckLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Out out = writer(fds[1]);
  const std::string big(1 << 20, 'x');  // bigger than the pipe: the writer stays on it
  out.line(big);
  std::thread waiter([&] {
    WAITS = true;
    for (std::uint64_t i = 0; i < kWaitAt + 1; ++i) out.line("w");
  });
  waiter.join();  // returns: the last line was dropped after the writer's line got stuck
  std::string seen;
  auto lines = read_until(
      fds[0], [](const std::string& l) { return l.find("dropped") != std::string::npos; });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"event":"error","message":"1 event dropped: stdout was not read"})");
  EXPECT_EQ(lines.size(), 1 + kWaitAt + 1);
  ::close(fds[0]);
}

TEST(OutQueue, DroppedReport) {
  EXPECT_EQ(dropped_report(1),
            R"({"event":"error","message":"1 event dropped: stdout was not read"})");
  EXPECT_EQ(dropped_report(7),
            R"({"event":"error","message":"7 events dropped: stdout was not read"})");
}

}  // namespace
}  // namespace tostary
