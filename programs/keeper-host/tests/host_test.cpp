// The real host, started as the helper starts it, on a real bash, with real
// viewers connected through the app's client.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.h"
#include "session_fixture.h"
#include "keeper/dir.h"
#include "keeper/wire.h"
#include "viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace keeper_host_test;
using namespace std::chrono_literals;
using nlohmann::json;

// A viewer in its own process, killed in the middle of the stream.
pid_t raw_viewer_process(const fs::path& sock) {
  // Speaks the wire format by hand: a 4-byte little-endian length, which counts the type byte as
  // well, then type 1 and the JSON. The body here has 53 bytes, so the length says 54. After that
  // it reads and drops whatever comes until the host closes the connection.
  std::string script =
      "import socket,struct,sys\n"
      "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
      "b=b'{\"t\":\"hello\",\"proto\":1,\"role\":\"viewer\",\"client\":\"py\"}'\n"
      "s.sendall(struct.pack('<I',len(b)+1)+b'\\x01'+b)\n"
      "while s.recv(65536): pass\n";
  std::string py = "/usr/bin/python3", c = "-c", path = sock.string();
  // The strings are built before fork and must outlive the exec call, as argv only points into
  // them.
  char* argv[] = {py.data(), c.data(), script.data(), path.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  // The child belongs to the caller, who has to kill it and wait for it.
  return pid;
}

// Each case runs the host to its end with empty input and compares the exit status and both
// streams exactly. Help and missing arguments give status 2 and write to standard error alone. A
// missing or bad id gives status 1 and also puts an "error " line on standard output, where a
// starter looks for the first line. 4294967296 is one more than 32 bits hold, and -3 must be
// refused, not wrapped round.
TEST(HostCommandLine, UsageVersionAndBadIds) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 2, "", "usage: vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)\n"},
      {{"-h"}, 2, "", "usage: vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)\n"},
      {{"--keeper-host"}, 2, "", "usage: vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)\n"},
      {{"--keeper-host", "--help"}, 2, "", "usage: vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)\n"},
      {{"--version"}, 0, "vsl-keeper-host 0.1.1\n", ""},
      {{"--keeper-host", "--version"}, 0, "vsl-keeper-host 0.1.1\n", ""},
      {{"/tmp/vsl-kh-none"}, 1, "error usage: velsar --keeper-host <dir> <id>\n",
       "keeper host: usage: velsar --keeper-host <dir> <id>\n"},
      {{"/tmp/vsl-kh-none", "4294967296"}, 1, "error usage: velsar --keeper-host <dir> <id>\n",
       "keeper host: usage: velsar --keeper-host <dir> <id>\n"},
      {{"/tmp/vsl-kh-none", "-3"}, 1, "error usage: velsar --keeper-host <dir> <id>\n",
       "keeper host: usage: velsar --keeper-host <dir> <id>\n"},
  };
  for (const auto& c : cases) {
    Finished f = run_host(c.args, "");
    EXPECT_EQ(f.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(f.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(f.err, c.err) << testing::PrintToString(c.args);
  }
}

TEST_F(HostTest, UnusableFolderIsAStartError) {
  fs::create_directories(dir.parent_path());
  // A plain file stands where the session folder should be, so the folder can't be made or used.
  std::ofstream(dir.parent_path() / "file") << "x";
  Finished f = run_host({(dir.parent_path() / "file").string(), "1"}, "{}");
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(f.out.starts_with("error ")) << f.out;
  // Dropping the six characters of "error " leaves the reason and its newline, which must be the
  // same text in both streams.
  EXPECT_EQ(f.err, "keeper host: " + f.out.substr(6));
}

// The steps build on each other in one session: the title set early is what the late viewer is
// replayed, and the viewer counts depend on who has joined or left before. Results are typed as
// arithmetic, such as $((6*7)), because the terminal echoes the typed line too: "hi-42" can only
// come from bash having run it.
TEST_F(HostTest, TwoViewersShareALiveBashSessionThatOutlivesOneOfThemAndItsStarter) {
  Started s = start(7, bash_config());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  // start_host has waited for the starter by now, so a host that is alive on the next line has
  // outlived it.
  EXPECT_EQ(s.starter_status, 0);
  ASSERT_TRUE(alive(s.host_pid)) << "the host ended with its starter";

  struct stat st {};
  ASSERT_EQ(::stat(sock(7).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto a = Viewer::connect(sock(7));
  ASSERT_TRUE(a);
  const json& hello = a->conn->hello();
  EXPECT_EQ(hello["t"], "hello");
  EXPECT_EQ(hello["proto"], 1);
  EXPECT_EQ(hello["min"], 1);
  EXPECT_EQ(hello["frame"], 1);
  EXPECT_EQ(hello["version"], "0.1.1");
  EXPECT_EQ(hello["id"], 7);
  EXPECT_EQ(hello["pid"], s.host_pid);
  EXPECT_EQ(hello["cols"], 80);
  EXPECT_EQ(hello["rows"], 24);
  EXPECT_EQ(hello["sock"], sock(7).string());
  EXPECT_TRUE(hello["shell_pid"].is_number_unsigned());
  // The hello counts the viewers that were there before this connection: a reads 0, b reads 1 and
  // control reads 2. Control connections aren't counted themselves, which is why the probes
  // further down can look without changing the number.
  EXPECT_EQ(hello["viewers"], 0);
  EXPECT_TRUE(hello["exited"].is_null());
  EXPECT_EQ(hello["command"], json({"/bin/bash", "--norc", "--noprofile", "-i"}));

  auto b = Viewer::connect(sock(7));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->conn->hello()["viewers"], 1);
  auto control = Viewer::connect(sock(7), "control");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->conn->hello()["viewers"], 2);

  // Keystrokes as raw input reach bash; both viewers see its answer.
  ASSERT_TRUE(a->conn->input("echo hi-$((6*7))\r"));
  EXPECT_TRUE(a->wait_screen("hi-42")) << a->canvas.text();
  EXPECT_TRUE(b->wait_screen("hi-42")) << b->canvas.text();

  // JSON messages reach both viewers, and a later viewer is replayed them.
  ASSERT_TRUE(b->conn->input("printf '\\033]0;kept-%s\\007' title\r"));
  EXPECT_EQ(a->wait_message("title")["title"], "kept-title");
  EXPECT_EQ(b->wait_message("title")["title"], "kept-title");

  // Requests with and without numbers, from a request-only connection.
  EXPECT_EQ(control->conn->call({{"t", "state"}}).value(), "Running");
  // An unknown request is answered with null and the connection stays usable; the mouse request
  // below lacks its numbers and gets false.
  EXPECT_EQ(control->conn->call({{"t", "no-such-request"}}).value(), nullptr);
  EXPECT_EQ(control->conn->call({{"t", "mouse"}, {"kind", "move"}}).value(), false);
  auto text = control->conn->call({{"t", "text"}, {"lines", 2}});
  ASSERT_TRUE(text);
  EXPECT_NE((*text)["screen"].get<std::string>().find("hi-42"), std::string::npos);
  auto stats = control->conn->call({{"t", "stats"}});
  ASSERT_TRUE(stats);
  EXPECT_GT((*stats)["bytes_in"].get<std::uint64_t>(), 0u);

  // A third viewer in its own process is killed while output streams.
  pid_t doomed = raw_viewer_process(sock(7));
  // The count comes with the hello, so each look needs a new connection. Three viewers are a, b
  // and the process just started; waiting for them makes sure it has joined before the output
  // begins.
  ASSERT_TRUE(eventually([&] {
    auto probe = Viewer::connect(sock(7), "control");
    return probe && probe->conn->hello()["viewers"] == 3;
  }));
  ASSERT_TRUE(a->conn->input("seq 1 30000\r"));
  // Waits for 29999, not 30000, because the echoed command line contains 30000 already.
  ASSERT_TRUE(a->wait_screen("29999"));
  ::kill(doomed, SIGKILL);
  ::waitpid(doomed, nullptr, 0);
  ASSERT_TRUE(a->conn->input("echo after-$((1+1))\r"));
  EXPECT_TRUE(a->wait_screen("after-2")) << a->canvas.text();
  EXPECT_TRUE(b->wait_screen("after-2")) << b->canvas.text();
  // The host must notice the dead process by itself and drop it from the count, leaving a and b.
  EXPECT_TRUE(eventually([&] {
    auto probe = Viewer::connect(sock(7), "control");
    return probe && probe->conn->hello()["viewers"] == 2;
  }));

  // One viewer leaves; the session and the other go on.
  b->conn->detach();
  EXPECT_TRUE(b->wait_closed());
  ASSERT_TRUE(a->conn->input("echo still-$((2+2))\r"));
  EXPECT_TRUE(a->wait_screen("still-4"));
  EXPECT_EQ(a->bad_frames, 0u);
  EXPECT_TRUE(control->messages.empty()) << "a request-only connection got broadcasts";

  ASSERT_TRUE(a->conn->input("printf '\\033]9;4;1;%d\\007' 50\r"));
  EXPECT_EQ(a->wait_message("progress"), json::parse(R"({"t":"progress","state":1,"percent":50})"));

  // A later viewer is replayed the title and the progress, in that order.
  auto late = Viewer::connect(sock(7));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->conn->hello()["title"], "kept-title");
  ASSERT_TRUE(late->wait_message("progress").is_object());
  // Once the progress message is here, whatever was sent before it is here as well, so the first
  // two entries show the order of the replay.
  ASSERT_GE(late->messages.size(), 2u);
  EXPECT_EQ(late->messages[0]["t"], "title");
  EXPECT_EQ(late->messages[1]["t"], "progress");
  // The text was printed before this viewer joined, so it can only come from a frame that holds
  // the whole screen.
  EXPECT_TRUE(late->wait_screen("still-4")) << "no full frame on connecting";

  // The shell's end ends the host: the last message, then the socket goes.
  std::ofstream(dir / "7.log") << "log";
  ASSERT_TRUE(a->conn->input("exit 3\r"));
  EXPECT_EQ(a->wait_message("exit")["code"], 3);
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(eventually([&] { return !alive(s.host_pid); }));
  EXPECT_FALSE(fs::exists(sock(7)));
  // The test put this log there itself; when the shell ends by its own exit, the host removes it
  // along with the socket.
  EXPECT_FALSE(fs::exists(dir / "7.log"));
}

// Sizes are held to 1000 columns by 500 rows, both from the configuration and from a later resize:
// 60000 by 60000 and 65535 by 65535 end there, while 100 by 30 is taken as it is.
TEST_F(HostTest, SizesAreBoundedAndResizesReachTheSession) {
  Started s = start(3, bash_config(60000, 60000));
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  auto v = Viewer::connect(sock(3));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->conn->hello()["cols"], 1000);
  EXPECT_EQ(v->conn->hello()["rows"], 500);

  EXPECT_EQ(v->conn->call({{"t", "resize"}, {"cols", 100}, {"rows", 30}}).value(), nullptr);
  // A new connection is made to read the size, as its hello tells the present one.
  EXPECT_EQ(Viewer::connect(sock(3), "control")->conn->hello()["cols"], 100);
  ASSERT_TRUE(v->conn->call({{"t", "resize"}, {"cols", 65535}, {"rows", 65535}}));
  auto after = Viewer::connect(sock(3), "control");
  EXPECT_EQ(after->conn->hello()["cols"], 1000);
  EXPECT_EQ(after->conn->hello()["rows"], 500);
  ASSERT_TRUE(v->conn->input("echo big-$((5*5))\r"));
  EXPECT_TRUE(v->wait_screen("big-25"));
  // The canvas is compared only after "big-25" has shown up, when a frame drawn since the resize
  // has surely arrived.
  EXPECT_EQ(v->canvas.cols(), 1000);
  EXPECT_EQ(v->canvas.rows(), 500);

  // The close request still gets its answer, and the exit message reaches the viewer too.
  EXPECT_EQ(v->conn->call({{"t", "close"}}).value(), nullptr);
  EXPECT_TRUE(v->wait_message("exit").is_object());
}

TEST_F(HostTest, ASecondHostForTheSameSessionIsRefusedAndAStaleSocketReplaced) {
  // A socket file whose host died is taken over.
  fs::create_directories(dir);
  {
    // Bind creates the socket file, and closing the descriptor doesn't remove it. What remains is
    // a path on which nobody listens, like that of a host that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock(5).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  std::string sleeper = json{{"command", {"/bin/sleep", "60"}}}.dump();
  Started first = start(5, sleeper);
  ASSERT_TRUE(first.line.starts_with("ready ")) << first.line;

  Finished second = run_host({dir.string(), "5"}, sleeper);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "error shell 5 is kept already\n");
  EXPECT_EQ(second.err, "keeper host: shell 5 is kept already\n");
  auto v = Viewer::connect(sock(5), "control");
  ASSERT_TRUE(v) << "the first host was disturbed";
  // The same pid in the hello shows that the first host still owns the path and the second didn't
  // take it over.
  EXPECT_EQ(v->conn->hello()["pid"], first.host_pid);
}

TEST_F(HostTest, OfTwoHostsStartedAtOnceExactlyOneServes) {
  std::string sleeper = json{{"command", {"/bin/sleep", "60"}}}.dump();
  // Six rounds, ids 10 to 15, give the race several chances, each with a session that nothing has
  // touched before.
  for (std::uint32_t id = 10; id < 16; ++id) {
    Started x, y;
    std::thread other([&] { y = start_host(dir, id, sleeper); });
    x = start_host(dir, id, sleeper);
    other.join();
    for (pid_t p : {x.host_pid, y.host_pid}) keep(p);
    // The sum is 2 if both hosts serve and 0 if neither does, so 1 rules out both failures.
    int ready = x.line.starts_with("ready ") + y.line.starts_with("ready ");
    EXPECT_EQ(ready, 1) << x.line << " / " << y.line;
    const std::string& refused = x.line.starts_with("ready ") ? y.line : x.line;
    EXPECT_EQ(refused, "error shell " + std::to_string(id) + " is kept already");
  }
}

TEST_F(HostTest, ConnectionsOfAnotherUserAreClosedUnanswered) {
  // Only root may switch the child to another user and group.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::string sleeper = json{{"command", {"/bin/sleep", "60"}}}.dump();
  Started s = start(9, sleeper);
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  // Let the other user reach the socket, so that only the peer check stands.
  fs::permissions(dir.parent_path(), fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  fs::permissions(sock(9), fs::perms::all);

  std::string path = sock(9).string();
  std::string hello = vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}, {"role", "viewer"}});
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: after setuid the child would no longer have the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    // The host may have closed already; that is a refusal too.
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) ::_exit(errno == EPIPE ? 0 : 12);
    // The exit status names the step: 10 for the change of user, 11 for connect, 12 for send and
    // 13 if the host sent even one byte. End of file and a read error both count as the refusal,
    // 0.
    char c;
    ::_exit(::read(fd, &c, 1) <= 0 ? 0 : 13);  // closed without a word
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  auto v = Viewer::connect(sock(9), "control");
  ASSERT_TRUE(v);
  // The refused hello must not have been counted as a viewer.
  EXPECT_EQ(v->conn->hello()["viewers"], 0);
}

}  // namespace

namespace {

TEST_F(HostTest, AViewerThatStopsReadingIsCutOffAndTheOthersGoOn) {
  Started s = start(4, bash_config());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  // A viewer that says hello and then never reads.
  int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock(4).c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string hello = vsl_keeper::wire::encode_json({{"t", "hello"}, {"proto", 1}, {"role", "viewer"}});
  ASSERT_EQ(::write(stuck, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));

  // A probe that can't connect gives -1, so that it passes neither for the one viewer awaited
  // first nor for the none awaited later.
  auto viewers = [&] {
    auto probe = Viewer::connect(sock(4), "control");
    return probe ? probe->conn->hello()["viewers"].get<int>() : -1;
  };
  ASSERT_TRUE(eventually([&] { return viewers() == 1; }));

  // A burst of far more messages than a socket buffer and a queue hold:
  // notifications, each one a message of its own (an engine may fold a run
  // of titles into one), then a last title.
  auto typist = Viewer::connect(sock(4), "control");
  // Each number is padded to 200 digits, so the 3000 notifications carry about 600,000 bytes of
  // text, none of which the stuck viewer reads.
  ASSERT_TRUE(typist->conn->input(
      "for i in $(seq 3000); do printf '\\033]9;n%0200d\\007' $i; done; printf '\\033]0;%s\\007' last-title; "
      "echo titles-$((1+1))\r"));
  EXPECT_TRUE(eventually([&] { return viewers() == 0; }, 60s)) << "the stuck viewer is still served";

  // The session goes on. (A burst this fast outruns any viewer's queue, so
  // the next viewer joins once it is over.)
  EXPECT_TRUE(eventually([&] {
    // The screen is asked for by request, since a control connection gets no broadcasts.
    auto text = typist->conn->call({{"t", "text"}});
    return text && (*text)["screen"].get<std::string>().find("titles-2") != std::string::npos;
  }, 60s));
  auto good = Viewer::connect(sock(4));
  ASSERT_TRUE(good);
  // This viewer joined after the burst, so the title reaches it through the replay.
  EXPECT_EQ(good->wait_message("title")["title"], "last-title");
  EXPECT_TRUE(good->wait_screen("titles-2")) << good->canvas.text();
  ASSERT_TRUE(good->conn->input("echo on-$((3+4))\r"));
  EXPECT_TRUE(good->wait_screen("on-7")) << good->canvas.text();
  ::close(stuck);
}

}  // namespace

namespace {

// Clock ticks the process has spent running, in user and system mode.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. Cutting after the last one leaves the third field first, which is why the count
  // below starts at 3; user time is field 14 and system time field 15. The process must still
  // exist.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The caller owns the descriptor; -1 means the connection failed. Success doesn't mean the host
// has accepted it, because the kernel completes connections that still wait in the backlog.
int connect_unix(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// With no descriptor left for a new connection the host waits for one to
// come free instead of spinning on the connections in the backlog, and
// serves them once it can.
TEST_F(HostTest, OutOfDescriptorsTheHostWaitsAndThenServes) {
  Started s = start(5, json{{"command", {"/bin/cat"}}}.dump());
  ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
  int highest = 0, open = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(s.host_pid) + "/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
    ++open;
  }
  rlimit old{};
  ASSERT_EQ(::prlimit(s.host_pid, RLIMIT_NOFILE, nullptr, &old), 0);
  // The limit is one above the highest number allowed, so the host keeps what it has open and can
  // only fill the gaps. The hard limit stays, so that the old one can be restored.
  const rlimit full{static_cast<rlim_t>(highest + 1), old.rlim_max};
  ASSERT_EQ(::prlimit(s.host_pid, RLIMIT_NOFILE, &full, nullptr), 0);
  // Silent connections fill the free numbers below the limit; the rest wait.
  std::vector<int> waiting;
  // The gaps number highest + 1 - open. With 0 to 6 and 9 open, highest is 9 and open is 8, which
  // leaves 7 and 8: five connections are made, two fill the gaps and three wait.
  for (int i = 0; i < highest + 1 - open + 3; ++i) {
    int fd = connect_unix(sock(5));
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
  }
  long before = cpu_ticks(s.host_pid);
  std::this_thread::sleep_for(1s);
  long spent = cpu_ticks(s.host_pid) - before;
  // A quarter of a second of processor time is the bound: at 100 ticks a second fewer than 25,
  // where a loop that never sleeps would use nearly 100.
  EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 4)
      << "ticks in one second without a descriptor to spare";

  ASSERT_EQ(::prlimit(s.host_pid, RLIMIT_NOFILE, &old, nullptr), 0);
  for (int fd : waiting) ::close(fd);
  auto v = Viewer::connect(sock(5), "control");
  ASSERT_TRUE(v) << "not served once descriptors came free";
  // The silent connections never said hello, so none of them counts as a viewer.
  EXPECT_EQ(v->conn->hello()["viewers"], 0);
}

}  // namespace
