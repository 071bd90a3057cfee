// The ring between a pane's output reader and its parse.
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "term/pty_drain.h"

using vsl_term::pane::PtyDrain;

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

std::string take_all(PtyDrain& drain, std::size_t max) {
  std::string got = std::string(drain.take(max));
  drain.release(got.size());
  return got;
}

}  // namespace

// An echo is all the terminal has: it is handed over at once, however far
// from a batch it is, and each later one as well.
TEST(PtyDrain, AnEchoAloneIsNotHeldForABatch) {
  Pipe pipe;
  PtyDrain drain(1 << 16, 1 << 14);
  std::thread pump([&] { drain.pump(pipe.fd[0]); });
  for (std::string key : {"x", "y", "\r\n"}) {
    pipe.write(key);
    EXPECT_EQ(take_all(drain, 1 << 16), key);
  }
  pipe.end();
  EXPECT_EQ(drain.take(1 << 16), "");
  pump.join();
}

// What a fast writer sends comes through whole and in order, around the
// ring's end, whether it is batched or not.
TEST(PtyDrain, AStreamComesThroughWholeAndInOrder) {
  Pipe pipe;
  PtyDrain drain(4096, 1000);
  std::string sent;
  for (int i = 0; sent.size() < 300'000; ++i) sent += std::to_string(i) + (i % 7 ? " " : "\n");
  std::thread pump([&] { drain.pump(pipe.fd[0]); });
  std::thread writer([&] {
    for (std::size_t at = 0; at < sent.size(); at += 333)
      pipe.write(std::string_view(sent).substr(at, 333));
    pipe.end();
  });
  std::string got;
  for (std::string piece; !(piece = take_all(drain, 1500)).empty();) got += piece;
  writer.join();
  pump.join();
  EXPECT_EQ(got, sent);
}

// A short read that is all there is, while the parse waits with nothing to
// do, goes to the reading thread's own step and never to `take`; a read
// that finds bytes still waiting, or a long one, goes to the parse. Every
// byte reaches one of them once, in order.
TEST(PtyDrain, AnEchoWhileTheParseIdlesIsTheReadersOwnAndKeepsItsPlace) {
  Pipe pipe;
  PtyDrain drain(1 << 16, 1 << 14);
  std::mutex mu;
  std::string order;  // what each side got, in the order they got it
  std::string own;
  std::thread pump([&] {
    drain.pump(pipe.fd[0], [&](std::string_view bytes) {
      std::lock_guard lock(mu);
      own += bytes;
      order += bytes;
    });
  });
  std::thread parse([&] {
    for (std::string piece; !(piece = take_all(drain, 1 << 16)).empty();) {
      std::lock_guard lock(mu);
      order += piece;
    }
  });
  // Until `n` bytes came through, and a moment more, for the parse to wait
  // again when they were its.
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (order.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::string sent;
  for (std::string key : {"a", "bc", "\r\n"}) {
    pipe.write(key);
    sent += key;
    wait_for(sent.size());
  }
  const std::string long_read(PtyDrain::kOwnStepBytes + 1, 'L');
  pipe.write(long_read);
  sent += long_read;
  wait_for(sent.size());
  pipe.write("z");
  sent += "z";
  wait_for(sent.size());
  pipe.end();
  pump.join();
  parse.join();
  EXPECT_EQ(order, sent);
  EXPECT_EQ(own.find('L'), std::string::npos) << "a long read was not the parse's";
  EXPECT_NE(own.find("bc"), std::string::npos) << "an echo woke the parse";
}
