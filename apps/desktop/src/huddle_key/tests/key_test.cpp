/*
 * Runs the key handshake between the app and a fake helper over Unix sockets. A first request for
 * a home sends a hello on the helper's socket; the helper then connects to the app's link socket,
 * may set challenges, and hands over a key that later requests carry. The tests check both ends:
 * what the fake helper recorded, and what `ask_huddle` returned. The key is remembered per home,
 * so cases that need a first contact use a home of their own. Two tests leave the helper out and
 * start the link server themselves.
 */
#include "huddle_key/key.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <future>

#include "huddle_key/ask.h"
#include "huddle_key/tests/fake_helper.h"

namespace {

using namespace huddle_test;
using nlohmann::json;

// The request as callers pass it, without a key. On the wire a "key" member is added, unless the
// helper has no link.
const json kLine = {{"kind", "huddle-line"}, {"huddle", "h"}};

class HuddleKey : public ::testing::Test {
 protected:
  // Tests point the clock at a local of their own and shorten the wait for a key. The timing is
  // shared by the whole process, so it must be reset before the next test reads it.
  void TearDown() override { huddle_key::timing() = {}; }
  Home home_;
};

TEST(HuddleKeyPaths, LinkSocketBesideTheHelperSocket) {
  // "helper.sock" becomes "app.sock". Any other name loses its ".sock", if it has one, and gains
  // "a.sock": "0a1b.sock" gives "0a1ba.sock", so two helpers in one folder get different link
  // sockets.
  struct Row {
    const char* helper;
    const char* link;
  } rows[] = {
      {"/h/.ombrel/helper.sock", "/h/.ombrel/app.sock"},
      {"/tmp/ombrel-501/0a1b.sock", "/tmp/ombrel-501/0a1ba.sock"},
      {"/h/other", "/h/othera.sock"},
  };
  for (const auto& row : rows) EXPECT_EQ(huddle_key::link_socket(row.helper), fs::path(row.link));
}

TEST(HuddleKeyLines, ChallengesAndKeysAreReadStrictly) {
  const std::string nonce = "0123456789abcdefABCDEF0123456789";
  // Blanks around the object are allowed, and the 32 hex digits may mix upper and lower case.
  EXPECT_EQ(huddle_key::read_challenge(R"( {"kind":"huddle-challenge","nonce":")" + nonce + "\"} "),
            nonce);
  EXPECT_EQ(huddle_key::answer_line(nonce), R"({"kind":"huddle-answer","nonce":")" + nonce + "\"}\n");
  // A nonce that is too short, a good nonce under the wrong kind, and text that is not JSON.
  for (const std::string& bad : std::vector<std::string>{R"({"kind":"huddle-challenge","nonce":"0123"})",
                          R"({"kind":"huddle-key","nonce":")" + nonce + "\"}", std::string("x")})
    EXPECT_FALSE(huddle_key::read_challenge(bad)) << bad;

  const std::string key = kKey;
  EXPECT_EQ(huddle_key::read_key(R"({"kind":"huddle-key","key":")" + key + "\"}"), key);
  // One character short, one too long, and the right length with a letter that is not a hex digit.
  for (const std::string& bad : std::vector<std::string>{key.substr(1), key + "a", key.substr(1) + "g"})
    EXPECT_FALSE(huddle_key::read_key(R"({"kind":"huddle-key","key":")" + bad + "\"}")) << bad;
}

// The key comes after each challenge is answered in order; the request
// carries it; a second request uses it again without a hello.
TEST_F(HuddleKey, TheKeyArrivesAfterEveryChallenge) {
  for (int challenges : {0, 1, 3}) {
    // A new home for each count: with a remembered key the hello, and so the challenges, would be
    // skipped.
    Home home;
    home.serve({{"challenges", challenges}});
    auto reply = huddle_key::ask_huddle(home.path(), kLine, 2s);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (json{{"ok", true}}));
    // The app writes "ok" on the link once it has taken the key. It is there a single time
    // although two requests follow, as the second needs no new delivery.
    EXPECT_EQ(home.recorded("link"), std::vector<json>{"ok"});
    ASSERT_TRUE(huddle_key::ask_huddle(home.path(), kLine, 2s));
    auto requests = home.requests();
    // One hello and two keyed lines. The hello itself carries nothing but its kind.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (json{{"kind", "huddle-hello"}}));
    EXPECT_EQ(requests[1], (json{{"huddle", "h"}, {"key", kKey}, {"kind", "huddle-line"}}));
    EXPECT_EQ(requests[2], requests[1]);
    // The link socket is the owner's alone, in a folder closed to others.
    struct stat st{};
    ASSERT_EQ(::stat((home.path() / "app.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// A key given by another process than the one serving the socket is dropped
// once, asked for again, and the second mismatch is the answer.
TEST_F(HuddleKey, AnotherProcessBehindTheSocketIsRefused) {
  home_.serve({{"deliver", "child"}});
  auto reply = huddle_key::ask_huddle(home_.path(), kLine, 2s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), huddle_link::kOtherServer);
  EXPECT_EQ(home_.hellos(), 2);
  // Both are the hellos: the line itself is not sent until a key from the right process is held.
  EXPECT_EQ(home_.requests().size(), 2u);  // nothing keyed reached it
}

// A helper that restarts serves from a new process: the cached key is
// dropped, and a new key arrives on the link socket, bound again when its
// file was taken away.
TEST_F(HuddleKey, ANewHelperGivesANewKeyInTheSameRun) {
  home_.serve({});
  ASSERT_TRUE(huddle_key::ask_huddle(home_.path(), kLine, 2s));
  // The app still listens on the old socket, but without its file no new connection can find it.
  // The second hello therefore has to bind the path again before a key can arrive.
  fs::remove(home_.path() / "app.sock");
  home_.serve({});
  auto reply = huddle_key::ask_huddle(home_.path(), kLine, 2s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(home_.hellos(), 2);
  // One "ok" for each helper's delivery, so the second key really came over the newly bound
  // socket.
  EXPECT_EQ(home_.recorded("link"), (std::vector<json>{"ok", "ok"}));
}

// A hello answered without "ok" means an older helper: plain requests for 60
// s on the app's clock, then a hello again.
TEST_F(HuddleKey, AHelperWithoutALinkGetsPlainRequestsForAMinute) {
  base::ManualClock clock;
  huddle_key::timing().clock = &clock;
  // An empty object is a reply without "ok". The fake is told not to check keys, so the plain
  // lines are answered.
  home_.serve({{"hello", json::object()}, {"check_key", false}});
  ASSERT_TRUE(huddle_key::ask_huddle(home_.path(), kLine, 2s));
  clock.advance(59s);
  ASSERT_TRUE(huddle_key::ask_huddle(home_.path(), kLine, 2s));
  EXPECT_EQ(home_.hellos(), 1);
  // This makes 60 s in all since the first hello. At 59 s there was still one hello, so the
  // boundary itself already ends the plain period.
  clock.advance(1s);
  ASSERT_TRUE(huddle_key::ask_huddle(home_.path(), kLine, 2s));
  EXPECT_EQ(home_.hellos(), 2);
  for (const auto& r : home_.requests()) {
    if (r["kind"] == "huddle-line") {
      // Whole-object equality also proves that no "key" member was added.
      EXPECT_EQ(r, kLine);
    }
  }
  EXPECT_TRUE(home_.recorded("link").empty());
}

TEST_F(HuddleKey, HelloRefusalsAndKeysNeeded) {
  // The helper's own text becomes the error, cut from 500 characters to 400.
  home_.serve({{"hello", {{"ok", false}, {"text", std::string(500, 'x')}}}});
  auto refused = huddle_key::ask_huddle(home_.path(), kLine, 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(400, 'x'));

  // "key": "needed" after the key: one fresh hello and one resend; in the
  // second attempt the reply is the answer.
  const json needed = {{"ok", false}, {"key", "needed"}};
  Home twice;
  // The first line gets "needed" and the second gets the real reply, which reaches the caller as
  // if nothing had happened.
  twice.serve({{"check_key", false}, {"replies", {{"huddle-line", {needed, {{"n", 2}}}}}}});
  EXPECT_EQ(huddle_key::ask_huddle(twice.path(), kLine, 2s).value_or(json()), (json{{"n", 2}}));
  EXPECT_EQ(twice.hellos(), 2);
  Home always;
  // Here the repeat is refused as well. The caller gets that refusal as its reply, not as an
  // error, and no third hello follows, so a helper that keeps refusing cannot cause a loop.
  always.serve({{"check_key", false}, {"replies", {{"huddle-line", {needed}}}}});
  EXPECT_EQ(huddle_key::ask_huddle(always.path(), kLine, 2s).value_or(json()), needed);
  EXPECT_EQ(always.hellos(), 2);
}

TEST_F(HuddleKey, AHelloWithoutAKeyFails) {
  // The hello succeeds but no usable key follows, so the call runs until this wait is over; a
  // short one keeps the test quick.
  huddle_key::timing().key_wait = 300ms;
  // A key of 63 characters is not taken: the app closes the link without "ok", which the fake
  // records as "closed".
  home_.serve({{"key", std::string(63, 'a')}});
  auto reply = huddle_key::ask_huddle(home_.path(), kLine, 2s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), huddle_key::kNoKey);
  EXPECT_EQ(home_.recorded("link"), std::vector<json>{"closed"});
}

TEST_F(HuddleKey, TwoCallersAtOnceSayHelloOnce) {
  home_.serve({});
  auto one = std::async(std::launch::async, [&] { return huddle_key::ask_huddle(home_.path(), kLine, 2s); });
  auto two = std::async(std::launch::async, [&] { return huddle_key::ask_huddle(home_.path(), kLine, 2s); });
  EXPECT_TRUE(one.get());
  EXPECT_TRUE(two.get());
  // Holds for either timing: the later caller finds the key already there or waits for the hello
  // under way.
  EXPECT_EQ(home_.hellos(), 1);
}

// Gives a connected descriptor that the caller must close, or -1 when the socket cannot be
// reached.
int connect_link(const fs::path& link) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the copy stops one byte early, so the path stays terminated
  // even when it is too long.
  std::strncpy(address.sun_path, link.c_str(), sizeof(address.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns when the other side closes or a read fails, so it collects everything the link server
// wrote on the connection.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A connection may send 1,024 bytes in all: a key line past that is not read.
TEST_F(HuddleKey, TheLinkSocketReadsAtMost1024Bytes) {
  auto state = huddle_key::home_key(home_.path());
  const fs::path link = home_.path() / "app.sock";
  ASSERT_TRUE(huddle_key::start_server(state, link));
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  const std::string challenge = R"({"kind":"huddle-challenge","nonce":")" + nonce + "\"}";
  const std::string key = R"({"kind":"huddle-key","key":")" + std::string(kKey) + "\"}\n";
  for (std::size_t total : {1024u, 1025u}) {
    // Leading blanks fill the challenge line so that both lines together come to exactly `total`.
    // At 1,025 just the key line's newline lies past the limit, and that is enough for the key not
    // to be taken.
    const std::string first =
        std::string(total - key.size() - challenge.size() - 1, ' ') + challenge + "\n";
    ASSERT_EQ(first.size() + key.size(), total);
    int fd = connect_link(link);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, (first + key).data(), total), static_cast<ssize_t>(total));
    EXPECT_EQ(read_all(fd), total == 1024 ? huddle_key::answer_line(nonce) + "ok\n"
                                          : huddle_key::answer_line(nonce))
        << total;
    ::close(fd);
  }
  // The link server counts arrivals on its own side, so the count is read under its mutex. The
  // 1,024 round alone adds to it.
  std::lock_guard lock(state->arrivals_mu);
  EXPECT_EQ(state->count, 1u);
}

// Sockets of other users are not trusted either way.
TEST_F(HuddleKey, OtherUsersAreNotTrusted) {
  // Changing to another user needs root.
  if (::getuid() != 0) GTEST_SKIP() << "needs another user to be";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto state = huddle_key::home_key(home_.path());
  const fs::path link = home_.path() / "app.sock";
  ASSERT_TRUE(huddle_key::start_server(state, link));
  // The other user must be able to create a socket in "open" and to pass through the home on the
  // way there, hence the two mode changes that follow.
  const fs::path open_dir = home_.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  ::chmod(home_.path().c_str(), 0711);
  const fs::path theirs = open_dir / "helper.sock";
  // The child writes one byte when its socket is listening, so the parent does not ask too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  // The child leaves through `_exit`, so the parent's test state and exit handlers are not run a
  // second time. Codes 1 to 3 name the step that went wrong.
  if (child == 0) {
    if (::setuid(nobody->pw_uid) != 0) ::_exit(1);
    // The link socket refuses this user.
    int fd = connect_link(link);
    // A refused connect is as good a result as a connection that ends without "ok".
    if (fd >= 0) {
      std::string key = R"({"kind":"huddle-key","key":")" + std::string(kKey) + "\"}\n";
      (void)::write(fd, key.data(), key.size());
      if (read_all(fd) == "ok\n") ::_exit(2);
    }
    // A helper socket served by this user.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, theirs.c_str(), sizeof(address.sun_path) - 1);
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0)
      ::_exit(3);
    (void)::write(ready[1], "r", 1);
    int c = ::accept(server, nullptr, nullptr);
    (void)::write(c, "{\"ok\":true}\n", 12);
    ::_exit(0);
  }
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto reply = huddle_link::ask_expecting(theirs, {{"kind", "meters"}}, 2s, std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "not answering: the helper's socket is not served by this user");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child may have finished with 0 before the signal or been ended by it; both are fine, while
  // an exit code of 1 to 3 fails the test.
  EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << status;
  std::lock_guard lock(state->arrivals_mu);
  EXPECT_EQ(state->count, 0u);
}

}  // namespace
