// The hand-over to the companion app against a stand-in companion service on
// the loopback address: its control file, its two requests and its answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "../../kept/tests/support.h"
#include "settings/paths.h"
#include "velsar/velsar.h"

namespace {

using namespace kept_test;

// Answers the tools request with the first of `answers` and each open request
// with the next of the others (the last one repeats),
// recording the request line, whether it carried the bearer token, and its body.
class Companion {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  // The port is left at zero, so the system picks a free one, which getsockname reads back.
  // Listening begins before the constructor returns, so a client can connect at once even if the
  // thread has not yet reached accept.
  explicit Companion(std::vector<Answer> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Accept fails once the destructor shuts the socket down, and that ends the thread.
        if (c < 0) return;
        serve(c);
        ::close(c);
      }
    });
  }
  // The order matters: the shutdown wakes the blocked accept, the join waits for the thread, and
  // only then is the descriptor closed, so the thread cannot use a number that was given to
  // another file.
  ~Companion() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Returns a copy made under the lock, since the serving thread may still be adding to the list.
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  int port = 0;

 private:
  void serve(int c) {
    std::string in;
    char buf[4096];
    std::size_t body_at = std::string::npos, length = 0;
    // Reads until the headers and the announced body are complete, as one recv may bring only part
    // of them. Without a Content-Length the length stays 0 and the blank line ends the request. A
    // peer that closes early leaves no record.
    for (;;) {
      if (body_at == std::string::npos && (body_at = in.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        auto cl = in.find("Content-Length: ");
        // The header counts only if it lies before the body; 16 is the length of its name with the
        // colon and space, and stoul stops at the line's end.
        if (cl != std::string::npos && cl < body_at) length = std::stoul(in.substr(cl + 16));
      }
      if (body_at != std::string::npos && in.size() >= body_at + length) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    Answer a;
    {
      std::lock_guard l(mu_);
      std::string line = in.substr(0, in.find("\r\n"));
      bool bearer = in.find("authorization: Bearer tok-secret\r\n") != std::string::npos;
      requests_.push_back(line + (bearer ? " +token" : "") + (length ? " " + in.substr(body_at, length) : ""));
      // The first answer is the tools list's; the open requests take the rest in turn.
      if (line.starts_with("GET /tools") || answers_.size() == 1)
        a = answers_[0];
      else
        a = answers_[std::min(1 + next_++, answers_.size() - 1)];
    }
    std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", a.status,
                                  a.body.size(), a.body);
    (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<std::string> requests_;
};

// The wanted tool stands second, so looking at the first entry alone would not find it.
const std::string kTools = R"({"tools":[{"name":"other"},{"name":"open_kept"}]})";

class Velsar : public KeptTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below use its root and keeper folders.
    KeptTest::SetUp();
    ::setenv("VSL_CONFIG_DIR", (root / "vsl").c_str(), 1);
    fs::create_directories(root / "vsl");
    host = std::make_unique<RecordingHost>(keeper, 7);
    // Gives shell 7 to the "drawer" page; a call for a shell the page does not own is refused.
    own(7, "drawer");
    velsar::set_wait_for_tests(20s);
  }
  void TearDown() override {
    // The host was built on the base fixture's keeper folder, so it goes before the base is torn
    // down.
    host.reset();
    ::unsetenv("VSL_CONFIG_DIR");
    KeptTest::TearDown();
  }
  void control(const json& c) { spit(root / "vsl" / "ai.json", c.dump()); }
  // The test's own process id is used because the control file counts only while its process is
  // alive.
  json live(int port) { return {{"url", fmt::format("http://127.0.0.1:{}", port)}, {"token", "tok-secret"}, {"pid", ::getpid()}}; }
  // A companion program that writes its control file once started.
  void program_writing(int port) {
    auto p = root / "velsar-app";
    // The script adds a line to `starts` on each launch, so launches can be counted. It writes the
    // control file under another name and moves it into place, so a reader never sees half of it.
    // The %s takes the shell's own process id, and exec keeps that id for the sleep, so the
    // recorded process stays alive.
    spit(p, fmt::format("#!/bin/sh\necho started >> {0}/starts\nprintf '{{\"url\":\"http://127.0.0.1:{1}\",\"token\":\"tok-secret\",\"pid\":%s}}' $$ > {0}/vsl/ai.json.new\n"
                        "mv {0}/vsl/ai.json.new {0}/vsl/ai.json\nexec sleep 30\n",
                        root.string(), port));
    fs::permissions(p, fs::perms::owner_all);
    ::setenv("OMBREL_VELSAR_HOST", p.c_str(), 1);
  }
  std::unique_ptr<RecordingHost> host;
};

TEST_F(Velsar, TheControlFileCountsAsRunningByTable) {
  // This test starts nothing on port 4000, yet the first row counts as running: the control file
  // and its process decide, not a connection.
  json ok = live(4000);
  struct Row {
    const char* what;
    json change;
    bool running;
  } rows[] = {
      {"as written", json::object(), true},
      {"a host name", {{"url", "http://localhost:4000"}}, false},
      {"a trailing slash", {{"url", "http://127.0.0.1:4000/"}}, false},
      {"a path", {{"url", "http://127.0.0.1:4000/x"}}, false},
      {"no port", {{"url", "http://127.0.0.1"}}, false},
      {"https", {{"url", "https://127.0.0.1:4000"}}, false},
      {"an empty token", {{"token", ""}}, false},
      {"pid 0", {{"pid", 0}}, false},
      {"a pid that ended", {{"pid", 999999}}, false},
      {"a text pid", {{"pid", "12"}}, false},
  };
  for (const auto& r : rows) {
    json c = ok;
    // Each change is laid over a valid file, so one field at a time is wrong and a failing row
    // points to its cause.
    c.update(r.change);
    control(c);
    EXPECT_EQ(velsar::running().has_value(), r.running) << r.what;
  }
  // Unreadable JSON and an absent file both mean "not running" rather than an error.
  spit(root / "vsl" / "ai.json", "{not json");
  EXPECT_FALSE(velsar::running().has_value());
  fs::remove(root / "vsl" / "ai.json");
  EXPECT_FALSE(velsar::running().has_value());
}

TEST_F(Velsar, ARunningCompanionGetsTwoRequestsAndNothingIsStarted) {
  Companion companion({{200, kTools}, {200, "{}"}});
  control(live(companion.port));
  // A program that could be started is present on purpose; the absence of `starts` below then
  // proves it was not launched.
  program_writing(companion.port);
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}), json({{"ok", nullptr}}));
  auto sock = (keeper / "7.sock").string();
  // The tools list is asked for without the token and only the open request carries it. The body
  // gives the shell's socket path, and its keys are in sorted order.
  EXPECT_EQ(companion.requests(),
            (std::vector<std::string>{"GET /tools HTTP/1.1",
                                      "POST /v1/call HTTP/1.1 +token {\"args\":{\"from\":\"ombrel\",\"sock\":\"" + sock +
                                          "\",\"title\":null},\"tool\":\"open_kept\"}"}));
  EXPECT_FALSE(fs::exists(root / "starts"));
  EXPECT_NE(log().find("kept: shell 7 opened in Velsar"), std::string::npos);
  // The token must not reach the log, here or after the refusals in the later test.
  EXPECT_EQ(log().find("tok-secret"), std::string::npos);
}

TEST_F(Velsar, NotRunningItIsStartedOnceAndLookedForUntilItAnswers) {
  Companion companion({{200, kTools}, {200, "{}"}});
  // There is no control file yet, so the companion can be found only after the started program
  // writes one.
  program_writing(companion.port);
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}), json({{"ok", nullptr}}));
  // A single line means the program was launched once, however often the control file was looked
  // for meanwhile. The two requests show that nothing was sent twice.
  EXPECT_EQ(slurp(root / "starts"), "started\n");
  EXPECT_EQ(companion.requests().size(), 2u);
}

TEST_F(Velsar, RefusalsAndTheirTexts) {
  // A refusal with a JSON error is quoted to the person. When the body is not JSON, as with the
  // 500 below, the status number is given instead.
  Companion refused({{200, kTools}, {401, R"({"error":"not allowed"})"}});
  control(live(refused.port));
  program_writing(refused.port);
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}), json({{"err", "Velsar said: not allowed"}}));
  Companion broken({{200, kTools}, {500, "<html>"}});
  // Rewriting the control file points the next call at another companion, so each call must read
  // the file afresh.
  control(live(broken.port));
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}), json({{"err", "Velsar said no (500)."}}));
  Companion old({{200, R"({"tools":[]})"}});
  control(live(old.port));
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}),
            json({{"err", "This Velsar cannot open Ombrel's terminals yet: it needs a newer Velsar."}}));
  // Shell 8 was never given to the page, so ownership refuses it. Shell 9 is owned but was not set
  // up as a running shell, so it gets past that test and fails as gone.
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 8}}), json({{"err", "That terminal is not this page's."}}));
  own(9, "drawer");
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 9}}), json({{"err", "That shell is gone."}}));
  EXPECT_EQ(log().find("tok-secret"), std::string::npos);
}

TEST_F(Velsar, NotReadyIsAskedAgainUntilTheWaitRunsOut) {
  // The last answer repeats, so the companion answers 503 to each open request and only the time
  // limit can end the call.
  Companion busy({{200, kTools}, {503, ""}});
  control(live(busy.port));
  program_writing(busy.port);
  velsar::set_wait_for_tests(1s);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call(kDrawerView, "kept_velsar", {{"id", 7}}), json({{"err", "Velsar did not open in time."}}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  auto n = busy.requests().size();
  // From 6 to 10 requests within the one-second wait pins the pause between tries: the call
  // neither gives up early nor asks without a rest.
  EXPECT_GE(n, 6u);
  EXPECT_LE(n, 10u);
  // A companion that answers 503 still counts as running, so no second one is launched.
  EXPECT_FALSE(fs::exists(root / "starts"));
}

}  // namespace

namespace {

// Without VSL_CONFIG_DIR the control file and the terminal settings share the
// XDG folder.
TEST(VelsarFolder, TheControlFileLiesBesideTheTerminalSettings) {
  const char* was = std::getenv("HOME");
  // HOME is copied into a string before it is changed, because the pointer from getenv may not
  // survive setenv. It is put back at the end for later tests in the same process.
  std::optional<std::string> home = was ? std::optional<std::string>(was) : std::nullopt;
  ::unsetenv("VSL_CONFIG_DIR");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("HOME", "/home/pat", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  // XDG_CONFIG_HOME wins while it is set, and without it the folder is .config under HOME. Both
  // modules must agree each time, or the control file and the settings would drift apart.
  EXPECT_EQ(velsar::control_folder(), fs::path("/xdg/velsar"));
  EXPECT_EQ(vsl_settings::path().parent_path(), fs::path("/xdg/velsar"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(velsar::control_folder(), fs::path("/home/pat/.config/velsar"));
  EXPECT_EQ(vsl_settings::path().parent_path(), fs::path("/home/pat/.config/velsar"));
  ::unsetenv("HOME");
  // With neither variable set there is no folder to name, and the result is empty rather than a
  // relative path.
  EXPECT_EQ(velsar::control_folder(), std::nullopt);
  if (home) ::setenv("HOME", home->c_str(), 1);
}

}  // namespace
