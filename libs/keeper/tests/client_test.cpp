/*
 * Runs the client connection against scripted hosts on real Unix sockets and checks both
 * directions: the frames the client writes, and what its calls and its handler give back. A host
 * script gets the connection's descriptor and plays the other end, while the handler pushes events
 * into a shared queue that the test thread drains with `next()`. Promises carry values and order
 * between the two sides. Many scripts end in one more read, which keeps the connection open until
 * the client goes.
 */
#include "keeper/client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "fake_host.h"
#include "keeper/wire.h"

namespace {

namespace fs = std::filesystem;
using namespace vsl_keeper;
using namespace std::chrono_literals;
using client::Conn;
using keeper_test::FakeHost;
using keeper_test::greet;
using keeper_test::read_json;
using keeper_test::write_bytes;
using keeper_test::write_json;
using nlohmann::json;

// Events the handler received, for the test thread to wait on. Shared with
// the handler, which the detached reader thread may call after the test ends.
struct Events {
  // Guards `got` and `thread_name`, which the handler writes on the reader thread.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<client::Event> got;
  std::string thread_name;
  // Takes the oldest event, waiting up to ten seconds for one. On a time-out it gives a Json event
  // holding the string "timed out", so a test that expects Frame or Closed fails on its type check
  // instead of hanging.
  client::Event next() {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 10s, [&] { return !got.empty(); }))
      return client::Event(client::Json{"timed out"});
    client::Event e = std::move(got.front());
    got.pop_front();
    return e;
  }
};

client::Handler handler_of(std::shared_ptr<Events> ev) {
  return [ev](client::Event e) {
    std::lock_guard l(ev->mu);
    ev->thread_name = base::this_thread_name();
    ev->got.push_back(std::move(e));
    ev->cv.notify_all();
  };
}

TEST(KeeperClient, SaysHelloAndPassesFramesAndMessagesInOrder) {
  std::promise<json> their_hello;
  FakeHost host([&](int c) {
    // `greet` returns the client's hello, which goes to the test thread for the check of its exact
    // text.
    their_hello.set_value(greet(c, {{"t", "hello"}, {"proto", 1}, {"id", 1}, {"exited", nullptr}}));
    // Six frames in one write, of which three must reach the handler: the kind-2 frame, the title
    // and the bell, in this order. Kind 5 is skipped, "not json" does not parse, and no call waits
    // for answer 99.
    write_bytes(c, wire::encode(5, "skip me") + wire::encode(2, std::string("\x01\0frame", 7)) +
                       wire::encode_json({{"t", "title"}, {"title", "zsh"}}) +
                       wire::encode(1, "not json") +
                       wire::encode_json({{"t", "r"}, {"q", 99}, {"v", 1}}) +
                       wire::encode_json({{"t", "bell"}}));
    read_json(c);  // until the client goes
  });
  auto ev = std::make_shared<Events>();
  auto conn = Conn::connect(host.path(), "viewer", "ombrel", handler_of(ev));
  ASSERT_TRUE(conn) << conn.error().text;
  // Compared as text: the JSON library sorts an object's keys, so they stand in alphabetical order
  // whatever order they were set in.
  EXPECT_EQ(their_hello.get_future().get().dump(),
            R"({"client":"ombrel","proto":1,"role":"viewer","t":"hello"})");
  EXPECT_EQ((*conn)->hello(), json({{"t", "hello"}, {"proto", 1}, {"id", 1}, {"exited", nullptr}}));

  auto frame = ev->next();
  ASSERT_TRUE(std::holds_alternative<client::Frame>(frame));
  // The explicit length keeps the NUL in the second byte; as a plain C string the literal would
  // end after one byte.
  EXPECT_EQ(std::get<client::Frame>(frame).bytes, std::string("\x01\0frame", 7));
  auto title = ev->next();
  ASSERT_TRUE(std::holds_alternative<client::Json>(title));
  EXPECT_EQ(std::get<client::Json>(title).message["title"], "zsh");
  auto bell = ev->next();  // the bad JSON and the answer nobody waits for were dropped
  ASSERT_TRUE(std::holds_alternative<client::Json>(bell));
  EXPECT_EQ(std::get<client::Json>(bell).message, json({{"t", "bell"}}));
  {
    std::lock_guard l(ev->mu);
    EXPECT_EQ(ev->thread_name, "vsl-keeper-read");
  }

  (*conn)->detach();
  EXPECT_TRUE(std::holds_alternative<client::Closed>(ev->next()));
  EXPECT_FALSE(
      (*conn)->send({{"t", "redraw"}}));  // fails with an error, no signal ends the process
}

TEST(KeeperClient, CallsAreNumberedAndAnsweredInAnyOrder) {
  FakeHost host([&](int c) {
    greet(c);
    // Both requests are read before either is answered, so the two calls are waiting at the same
    // time. They come from two threads and may arrive in either order.
    json a = read_json(c), b = read_json(c);
    // Answer the later call first; one answer carries no "v".
    for (const json& r : {a, b}) EXPECT_EQ(r["t"], "selection");
    // Sorts the two by number, so the higher one can be answered first whichever arrived first.
    const json& first = a["q"] < b["q"] ? a : b;
    const json& second = a["q"] < b["q"] ? b : a;
    write_json(c, {{"t", "r"}, {"q", second["q"]}, {"v", "later"}});
    write_json(c, {{"t", "r"}, {"q", first["q"]}});
    json third = read_json(c);
    // The two calls above took 1 and 2.
    EXPECT_EQ(third["q"], 3);
    write_json(c, {{"t", "r"}, {"q", 3}, {"v", {{"screen", "$ "}}}});
    read_json(c);
  });
  auto ev = std::make_shared<Events>();
  auto conn = Conn::connect(host.path(), "control", "ombrel", handler_of(ev));
  ASSERT_TRUE(conn) << conn.error().text;
  auto one = std::async(std::launch::async, [&] { return (*conn)->call({{"t", "selection"}}); });
  // The caller's own "q" must give way to the connection's number, since no call waits under 77.
  auto two = std::async(std::launch::async, [&] {
    return (*conn)->call({{"t", "selection"}, {"q", 77}});
  });
  auto r1 = one.get(), r2 = two.get();
  ASSERT_TRUE(r1 && r2);
  // Either thread may have taken the lower number, so the null of the answer without "v" may land
  // in either result.
  EXPECT_TRUE((r1->is_null() && *r2 == "later") || (*r1 == "later" && r2->is_null()));
  auto r3 = (*conn)->call({{"t", "text"}, {"lines", 0}});
  ASSERT_TRUE(r3);
  EXPECT_EQ(*r3, json({{"screen", "$ "}}));
  // The number goes into the request as its "q", so an array is refused.
  EXPECT_FALSE((*conn)->call(json::array({1})));
}

TEST(KeeperClient, ALateAnswerIsDroppedAndTheConnectionStaysUsable) {
  // Holds the host's answer back until the call has timed out, so the order does not depend on
  // timing.
  std::promise<void> call_gave_up;
  FakeHost host([&](int c) {
    greet(c);
    json late = read_json(c);
    call_gave_up.get_future().wait();
    write_json(c, {{"t", "r"}, {"q", late["q"]}, {"v", "too late"}});
    // Follows the late answer on the same stream: when the test sees the bell as its first event,
    // the answer has already been read and dropped.
    write_json(c, {{"t", "bell"}});
    json next = read_json(c);
    write_json(c, {{"t", "r"}, {"q", next["q"]}, {"v", true}});
    read_json(c);
  });
  auto ev = std::make_shared<Events>();
  auto conn = Conn::connect(host.path(), "control", "ombrel", handler_of(ev),
                            {.hello = 5s, .answer = 50ms});
  ASSERT_TRUE(conn);
  auto late = (*conn)->call({{"t", "program"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "keeper: no answer");
  EXPECT_EQ(late.error().category, Category::TimedOut);
  call_gave_up.set_value();
  auto bell = ev->next();  // the late answer never reaches the handler
  ASSERT_TRUE(std::holds_alternative<client::Json>(bell));
  EXPECT_EQ(std::get<client::Json>(bell).message["t"], "bell");
  auto again = (*conn)->call({{"t", "is_busy"}});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, true);
}

TEST(KeeperClient, AStreamCutInsideAFrameEndsWaitingCallsAtOnce) {
  FakeHost host([&](int c) {
    greet(c);
    read_json(c);
    // Nine bytes are fewer than the answer's JSON text alone, so the stream stops inside the frame
    // when the script ends.
    write_bytes(c, wire::encode_json({{"t", "r"}, {"q", 1}, {"v", 1}}).substr(0, 9));
  });
  auto ev = std::make_shared<Events>();
  // A call that would wait a minute: ending the connection must end it now.
  auto conn =
      Conn::connect(host.path(), "viewer", "ombrel", handler_of(ev), {.hello = 5s, .answer = 60s});
  ASSERT_TRUE(conn);
  auto start = std::chrono::steady_clock::now();
  auto got = (*conn)->call({{"t", "selection"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "keeper: no answer");
  // Far more than the cut needs, yet half of the 60 s answer limit, so the call cannot have ended
  // by its own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(std::holds_alternative<client::Closed>(ev->next()));
  host.join();
  std::lock_guard l(ev->mu);
  EXPECT_TRUE(ev->got.empty());  // Closed came exactly once
}

TEST(KeeperClient, RawInputTravelsAsKindThree) {
  std::promise<std::vector<wire::Message>> seen;
  FakeHost host([&](int c) {
    greet(c);
    std::vector<wire::Message> got;
    // One read for each of the three sends below; a missing frame would leave the script waiting
    // here.
    for (int i = 0; i < 3; ++i) got.push_back(wire::read(c).value());
    seen.set_value(std::move(got));
  });
  auto ev = std::make_shared<Events>();
  auto conn = Conn::connect(host.path(), "viewer", "ombrel", handler_of(ev));
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->input("a"));
  // Empty input still travels as a frame of its own, with an empty payload.
  ASSERT_TRUE((*conn)->input(""));
  ASSERT_TRUE((*conn)->send({{"t", "resize"}, {"rows", 24}, {"cols", 80}}));
  auto got = seen.get_future().get();
  EXPECT_EQ(got[0].kind, 3);
  EXPECT_EQ(got[0].payload, "a");
  EXPECT_EQ(got[1].kind, 3);
  EXPECT_EQ(got[1].payload, "");
  EXPECT_EQ(got[2].kind, 1);
  EXPECT_EQ(got[2].payload, R"({"cols":80,"rows":24,"t":"resize"})");
  EXPECT_TRUE(std::holds_alternative<client::Closed>(ev->next()));  // the host hung up
  EXPECT_FALSE((*conn)->input("b"));
}

TEST(KeeperClient, RefusesHostsThatDoNotGreetProperly) {
  struct Case {
    json answer;
    Category category;
    std::string text;
  };
  // A "min" of 2 lies above this side's protocol 1 and gives Unsupported. An object with another
  // "t", or an answer that is no object, does not count as a hello and gives InvalidData.
  const Case refused[] = {
      {{{"t", "hello"}, {"min", 2}},
       Category::Unsupported,
       "keeper: the host needs protocol 2, this is 1"},
      {{{"t", "title"}}, Category::InvalidData, "keeper: no hello"},
      {json::array({"hello"}), Category::InvalidData, "keeper: no hello"},
  };
  for (const auto& c : refused) {
    FakeHost host([&](int fd) { greet(fd, c.answer); });
    auto got = Conn::connect(host.path(), "control", "ombrel", [](client::Event) {});
    ASSERT_FALSE(got) << c.answer.dump();
    EXPECT_EQ(got.error().category, c.category);
    EXPECT_EQ(got.error().text, c.text);
  }
  // None of these may refuse the host: -3 and 1 are not above 1, and 1.5 and "9" are not whole
  // numbers, so they set no minimum.
  for (const json& min : {json(-3), json(1.5), json("9"), json(1)}) {
    FakeHost host([&](int fd) { greet(fd, {{"t", "hello"}, {"min", min}}); });
    EXPECT_TRUE(Conn::connect(host.path(), "control", "ombrel", [](client::Event) {}))
        << min.dump();
  }
  std::promise<void> done;
  FakeHost silent([&](int fd) {
    read_json(fd);
    done.get_future().wait();
  });
  auto got =
      Conn::connect(silent.path(), "control", "ombrel", [](client::Event) {}, {.hello = 100ms});
  // Released before the asserts, because a failing one leaves the test at once and the script
  // would still be waiting.
  done.set_value();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().category, Category::TimedOut) << got.error().text;
}

// One bound covers the connect, the hello and the answer, whatever the
// socket does: a listener whose queue is full (a host that takes no
// connections), one that takes the connection and trickles its answer a
// byte at a time (each byte well within any wait for one read), and, its
// neighbour, one that answers whole within the bound.
TEST(KeeperClient, TheHelloIsBoundedAsAWhole) {
  const fs::path folder = keeper_test::temp_folder();
  const std::string answer = wire::encode_json({{"t", "hello"}, {"proto", 1}, {"min", 1}});
  struct Case {
    const char* what;
    std::chrono::milliseconds byte_every;  // the answer's pace; 0: no answer is read
    bool full_queue;
    bool connects;
  };
  const Case cases[] = {
      {"a queue that is full", 0ms, true, false},
      {"an answer trickled past the bound", 40ms, false, false},
      {"an answer within the bound", 0ms, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = folder / "7.sock";
    // The cases share one path, and a bind fails while the name exists.
    fs::remove(path);
    const int listener = keeper_test::listen_at(path);
    ASSERT_GE(listener, 0);
    std::vector<int> waiting;
    std::thread host;
    if (c.full_queue) {
      // A second listen with a backlog of 0 shrinks the queue, so a few connections that nobody
      // accepts fill it.
      ASSERT_EQ(::listen(listener, 0), 0);
      // Connections nobody takes, until the next one would wait.
      for (int i = 0; i < 8; ++i) {
        // Non-blocking, so a full queue makes this connect fail at once instead of stopping the
        // test here.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          ::close(fd);
          break;
        }
        waiting.push_back(fd);
      }
    } else {
      host = std::thread([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        read_json(fd);
        if (c.byte_every == 0ms) {
          write_bytes(fd, answer);
        } else {
          // The JSON text alone has 31 bytes, so at 40 ms a byte the answer takes at least 1.2 s,
          // four times the 300 ms limit, though no single gap comes near it. A limit applied to
          // each read would let this host through.
          for (char b : answer) {
            // The client closes its end when it gives up; MSG_NOSIGNAL makes that a failed send,
            // which ends the loop, where SIGPIPE would end the test process.
            if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(c.byte_every);
          }
        }
        char rest;
        // Keeps the host's end open until the client closes, so a good connection is not cut from
        // this side.
        while (::read(fd, &rest, 1) > 0) {
        }
        ::close(fd);
      });
    }
    const auto limits = client::Limits{.hello = 300ms};
    // Runs on its own thread, so a connect that overruns its 300 ms is noticed after 3 s instead
    // of blocking the test.
    auto connecting = std::async(std::launch::async, [&] {
      return Conn::connect(
          path, "control", "ombrel", [](client::Event) {}, limits);
    });
    const bool in_time = connecting.wait_for(3s) == std::future_status::ready;
    int open_listener = listener;
    if (!in_time) ::close(open_listener), open_listener = -1;  // lets a stuck connect go
    auto got = connecting.get();
    EXPECT_TRUE(in_time) << "the connect waited past its bound";
    EXPECT_EQ(got.has_value(), c.connects) << (got ? "" : got.error().text);
    // Ends the host's read loop, which the join below waits for.
    if (got) (*got)->detach();
    // Ends an accept that no client has reached, which would hold up the join.
    if (open_listener >= 0) ::shutdown(open_listener, SHUT_RDWR);
    if (host.joinable()) host.join();
    for (int fd : waiting) ::close(fd);
    if (open_listener >= 0) ::close(open_listener);
  }
  fs::remove_all(folder);
}

// The two failures differ in whether the name exists: no entry gives ENOENT and so NotFound, while
// a socket file without a listener gives ECONNREFUSED and so ConnectionRefused.
TEST(KeeperClient, ConnectFailuresKeepTheSystemsCategory) {
  fs::path folder = keeper_test::temp_folder();
  auto missing = Conn::connect(folder / "5.sock", "control", "ombrel", [](client::Event) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().category, Category::NotFound);
  int l = keeper_test::listen_at(folder / "6.sock");
  ::close(l);  // the socket file stays, nobody listens
  auto refused = Conn::connect(folder / "6.sock", "control", "ombrel", [](client::Event) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().category, Category::ConnectionRefused);
  fs::remove_all(folder);
}

TEST(KeeperClient, RefusesAHostOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a host as another user";
  // Opened to everyone by the chmod below, since the child gives up root and must still create its
  // socket here.
  fs::path folder = keeper_test::temp_folder();
  ::chmod(folder.c_str(), 0777);
  // The child writes one byte after `listen_at`, so the parent does not connect before the socket
  // is there.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t kid = ::fork();
  if (kid == 0) {
    // Must come before `listen_at`: the credentials a connecting client reads are those the host
    // had when it began to listen.
    if (::setuid(65534) != 0) ::_exit(2);
    int l = keeper_test::listen_at(folder / "1.sock");
    (void)::write(ready[1], "r", 1);
    int c = ::accept(l, nullptr, nullptr);
    char b;
    (void)::read(c, &b, 1);  // hold the connection until the client closes it
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto got = Conn::connect(folder / "1.sock", "viewer", "ombrel", [](client::Event) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().category, Category::PermissionDenied);
  EXPECT_EQ(got.error().text, "keeper: the socket's host is another user's");
  int status = 0;
  ::waitpid(kid, &status, 0);
  // A child whose setuid failed leaves with 2, which shows up here.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(folder);
}

}  // namespace
