// However a host ends, it says why in its log and removes its socket.
#include <signal.h>
#include <sys/syscall.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "session_fixture.h"
#include "viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace keeper_host_test;
using namespace std::chrono_literals;
using nlohmann::json;

// Starts one real host per row of a table, ends it in that row's way and checks the traces: the
// viewer's connection closes, the process and its socket go, and the log names the cause. A row
// with a signal has it sent from outside; with 0 the test types a return and the shell exits by
// itself. The log is read after the wait for the process to go, so that its text is complete. A
// log that can't be opened reads as an empty string, which fails the search for the expected line.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(HostTest, EveryWayAHostEndsIsLoggedAndRemovesItsSocket) {
  struct {
    const char* name;
    json command;
    int signal;        // sent to the host; 0: none
    const char* line;  // the log's last line
  } cases[] = {
      {"the shell exits",
       {"sh", "-c", "read x; exit 3"},
       0,
       "ends: its shell ended with exit code 3"},
      {"terminated", {"sh", "-c", "sleep 60"}, SIGTERM, "ends: signal 15 (SIGTERM)"},
      {"interrupted", {"sh", "-c", "sleep 60"}, SIGINT, "ends: signal 2 (SIGINT)"},
      {"a crash", {"sh", "-c", "sleep 60"}, SIGSEGV, "ends: signal 11 (SIGSEGV)"},
      {"an abort", {"sh", "-c", "sleep 60"}, SIGABRT, "ends: signal 6 (SIGABRT)"},
      {"an alarm nobody set", {"sh", "-c", "sleep 60"}, SIGALRM, "ends: signal 14 (SIGALRM)"},
  };
  std::uint32_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    fs::path log = dir.parent_path() / (std::to_string(id) + ".err");
    Started s = start(id, json{{"command", c.command}}.dump(), log);
    ASSERT_TRUE(s.line.starts_with("ready ")) << s.line;
    ASSERT_TRUE(fs::exists(sock(id)));
    auto v = Viewer::connect(sock(id));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->wait_until([&] { return v->frames > 0; })) << "the viewer is served";
    if (c.signal) {
      // The host is no child of this test, since the starter that forked it is gone. The
      // descriptor pins that one process, so the signal can't reach another that was given the
      // same number.
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.host_pid, 0));
      ASSERT_GE(pidfd, 0);
      ::syscall(SYS_pidfd_send_signal, pidfd, c.signal, nullptr, 0);
      ::close(pidfd);
    } else {
      // The return ends the shell's `read x`, and its `exit 3` follows.
      ASSERT_TRUE(v->conn->input("\r"));
    }
    EXPECT_TRUE(v->wait_closed(20s)) << "the viewer learns the session ended";
    EXPECT_TRUE(eventually([&] { return !alive(s.host_pid); }, 20s));
    EXPECT_FALSE(fs::exists(sock(id))) << "no socket is left behind";
    std::string text = read_file(log);
    // The newline belongs to the match, so that code 3 isn't found in a longer code such as 30.
    EXPECT_NE(text.find("keeper host: session " + std::to_string(id) + " " + c.line + "\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
