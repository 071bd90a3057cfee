// What one connection may cost a host: its queue's bytes, and the time it
// may take over its hello.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host_process.h"
#include "keeper-host/host.h"
#include "keeper-host/outbox.h"
#include "keeper/wire.h"
#include "session_fixture.h"
#include "viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace keeper_host_test;
using namespace std::chrono_literals;
using vsl_keeper_host::Message;
using vsl_keeper_host::Outbox;

Message bytes(std::size_t n) {
  return std::make_shared<const std::string>(n, 'x');
}

TEST(HostOutbox, BoundedInBytesAsWellAsInMessages) {
  struct Step {
    const char* what;
    enum { Put, PutKept, Pop } op;
    std::size_t size;
    bool taken;
  };
  // A queue of 4 messages and 100 bytes.
  const Step steps[] = {
      {"below the bound", Step::Put, 60, true},
      {"still below the bound before it", Step::Put, 60, true},
      {"at or above the bound", Step::Put, 1, false},
      {"the host's own copy costs nothing", Step::PutKept, 500, true},
      {"one taken by the writer", Step::Pop, 60, true},
      {"room again", Step::Put, 30, true},
      {"the fourth message", Step::PutKept, 1, true},
      {"the count holds for kept ones too", Step::PutKept, 1, false},
      {"and for counted ones", Step::Put, 1, false},
  };
  Outbox box(4, 100);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    switch (step.op) {
      case Step::Put:
        EXPECT_EQ(box.try_put(bytes(step.size)), step.taken);
        break;
      case Step::PutKept:
        EXPECT_EQ(box.try_put_kept(bytes(step.size)), step.taken);
        break;
      case Step::Pop:
        auto m = box.pop();
        ASSERT_TRUE(m);
        EXPECT_EQ((*m)->size(), step.size);
        break;
    }
  }
  // An empty queue takes a message larger than the whole bound.
  Outbox empty(4, 100);
  EXPECT_TRUE(empty.try_put(bytes(1000)));
  EXPECT_FALSE(empty.try_put(bytes(1)));
}

// Puts that find the writer waiting write to the socket themselves; the
// rest waits for the writer. Whatever each way takes, the peer reads every
// message whole and in order: small ones, ones larger than the socket's
// buffer (written in part, the rest queued), and bursts while the writer is
// still busy with an earlier one, from a reader that keeps up and one that
// lags.
TEST(HostOutbox, MessagesReachTheSocketWholeAndInOrderWhoeverWritesThem) {
  for (const auto lag : {0ms, 2ms}) {
    SCOPED_TRACE(lag.count());
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto box = std::make_shared<Outbox>();
    box->write_to(sv[0]);
    std::thread writer(vsl_keeper_host::host::viewer_writer, box, vsl_keeper_host::Fd(sv[0]));
    std::string want;
    const std::size_t sizes[] = {1, 5, 64 << 10, 3, 900 << 10, 7, 1, 1, 200 << 10, 2};
    std::thread producer([&] {
      char next = 'a';
      for (int round = 0; round < 4; ++round)
        for (std::size_t n : sizes) {
          auto m = std::make_shared<const std::string>(n, next);
          next = next == 'z' ? 'a' : static_cast<char>(next + 1);
          want += *m;
          EXPECT_TRUE(box->try_put(m));
          if (round % 2) std::this_thread::sleep_for(1ms);
        }
      box->close();
    });
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(sv[1], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      if (lag.count()) std::this_thread::sleep_for(lag);
    }
    producer.join();
    writer.join();
    ::close(sv[1]);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the bytes arrived in another order";
  }
}

int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Whether the host has closed its end: a read sees the end of the stream.
bool ended_by_host(int fd) {
  char c;
  const auto n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(HostTest, AHelloTrickledByteByByteIsCutOffAtItsDeadline) {
  Started s = start(6, bash_config());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  const std::string hello = vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}});
  ASSERT_GE(hello.size(), 20u);
  const int fd = connect_to(sock(6));
  // A byte a second: each read is answered well within five seconds, the
  // whole hello never within them.
  bool ended = false;
  for (char c : hello) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || ended_by_host(fd)) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(ended || ended_by_host(fd))
      << "the host took a hello that took " << hello.size() << " s";
  ::close(fd);
}

TEST_F(HostTest, AViewerThatStopsReadingLargeFramesIsCutOffLongBeforeAThousand) {
  // The largest screen, filled anew by every frame: some 2 MB each.
  Started s = start(7, bash_config(1000, 500));
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  const int stuck = connect_to(sock(7));
  const std::string hello =
      vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}, {"role", "viewer"}});
  ASSERT_EQ(::send(stuck, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  auto good = Viewer::connect(sock(7));
  ASSERT_TRUE(good);
  auto viewers = [&] {
    auto probe = Viewer::connect(sock(7), "control");
    return probe ? probe->conn->hello()["viewers"].get<int>() : -1;
  };
  ASSERT_TRUE(eventually([&] { return viewers() == 2; }));

  ASSERT_TRUE(good->conn->input("i=0; while :; do i=$((i+1)); printf '%0999d\\n' $i; done\r"));
  // The reading viewer takes every frame and acknowledges it, so the screen
  // moves on at its pace; the stuck one keeps each one queued.
  std::size_t checked = 0;
  int left = 2;
  ASSERT_TRUE(good->wait_until(
      [&] {
        if (good->frames >= checked + 8) {
          checked = good->frames;
          left = viewers();
        }
        return left == 1 || good->frames >= 300;
      },
      180s))
      << good->frames << " frames";
  // A queue bounded by its count alone would still hold the stuck viewer
  // (and some 600 MB for it) here.
  EXPECT_EQ(left, 1) << "the stuck viewer still held after " << good->frames << " frames";

  // The reading viewer was never cut off and has every frame it was sent.
  ASSERT_TRUE(good->conn->input(std::string(1, '\x03')));
  ASSERT_TRUE(good->conn->input("clear; echo after-$((2+3))\r"));
  EXPECT_TRUE(good->wait_screen("after-5", 60s)) << good->canvas.text().substr(0, 2000);
  EXPECT_FALSE(good->closed);
  EXPECT_EQ(good->bad_frames, 0u);
  ::close(stuck);
}

// Keys go to the program from the connection's thread itself while nothing
// waits before them, and queue behind what the terminal has not yet taken
// when a flood of output keeps the program from reading. Either way they
// reach it whole and in order; and a viewer that never reads stalls neither
// the output nor the keys (frames reach an idle viewer's socket straight
// from the pane's thread, which must never wait on it).
TEST_F(HostTest, KeysKeepTheirOrderUnderAFloodWithAViewerThatNeverReads) {
  const fs::path typed = dir.parent_path() / "typed";
  // 200 KB, more than the terminal holds, in messages of 100 bytes.
  constexpr int kKeys = 2000;
  constexpr int kKeyBytes = 100;
  // The program floods the screen while it takes the keys, in pauses, so
  // the terminal fills and empties again as the keys come.
  nlohmann::json config = bash_session();
  config["command"] = {"/bin/sh", "-c",
                       "stty raw -echo; (while :; do seq 1 2000; done) & "
                       "for i in 1 2 3 4 5; do head -c " +
                           std::to_string(kKeys * kKeyBytes / 5) + "; sleep 0.2; done > " +
                           typed.string() + "; kill $!; echo; echo typed-all"};
  Started s = start(9, config.dump());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  const int stuck = connect_to(sock(9));
  const std::string hello =
      vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}, {"role", "viewer"}});
  ASSERT_EQ(::send(stuck, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  auto good = Viewer::connect(sock(9));
  ASSERT_TRUE(good);

  std::string sent;
  for (int i = 0; i < kKeys; ++i) {
    std::string key = std::to_string(i) + '|';
    key.resize(kKeyBytes, '.');
    sent += key;
    ASSERT_TRUE(good->conn->input(key));
  }
  ASSERT_TRUE(good->wait_screen("typed-all", 60s)) << good->canvas.text().substr(0, 2000);
  std::ifstream in(typed);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the keys reached the program in another order";
  EXPECT_FALSE(good->closed);
  ::close(stuck);
}

// The host's resident memory, in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(HostTest, AFrameAnnouncedLargeHoldsWhatWasSentAndGivesItBackWhenTheConnectionGoes) {
  Started s = start(8, bash_config());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  auto settled = Viewer::connect(sock(8), "control");  // the host has served a connection once
  ASSERT_TRUE(settled);
  settled.reset();
  std::this_thread::sleep_for(300ms);
  const long before = resident_kib(s.host_pid);
  ASSERT_GT(before, 0);

  // Each connection announces the largest frame there is and sends 8 MiB of it.
  constexpr int kConnections = 6;
  constexpr long kSentKib = 8 * 1024;
  const std::string hello =
      vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}, {"role", "control"}});
  const std::string part(kSentKib * 1024, 'x');
  const std::string head("\x00\x00\x00\x10\x03", 5);  // 268435456 bytes, raw input
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connect_to(sock(8));
    const std::string bytes = hello + head + part;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
    fds.push_back(fd);
  }
  // All but what the sockets still buffer has been read by now; the host
  // holds about what it was sent, not twice that, nor what was announced.
  ASSERT_TRUE(eventually([&] {
    return resident_kib(s.host_pid) - before > kConnections * kSentKib * 9 / 10;
  })) << resident_kib(s.host_pid) - before
      << " KiB more";
  std::this_thread::sleep_for(300ms);
  const long held = resident_kib(s.host_pid) - before;
  EXPECT_LT(held, kConnections * kSentKib * 5 / 4 + 16 * 1024) << held << " KiB held";

  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(eventually([&] { return resident_kib(s.host_pid) - before < 16 * 1024; }))
      << resident_kib(s.host_pid) - before << " KiB still held after the connections went";
  // The session goes on.
  auto viewer = Viewer::connect(sock(8));
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(viewer->conn->input("echo still-$((3+4))\r"));
  EXPECT_TRUE(viewer->wait_screen("still-7", 20s));
}

}  // namespace
