// The fake helper's own commands: kept shells through a real keeper host,
// card sessions and card folders.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keeper/client.h"
#include "keeper/dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The root of the build tree, where the fake and the keeper host are found; without the variable,
// tests must run from that folder.
fs::path build_dir() {
  const char* dir = std::getenv("OMBREL_BUILD_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

// What one run left behind. The status stays -1 when the program did not exit normally, for
// instance when a signal killed it.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Returns only when every holder of the pipe's write end has closed it, not merely when the fake
// has exited.
std::string drain(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// Gives each test its own temporary folder for the keeper's files, the scenario and the record.
// Shells outlive the run that started them, so TearDown has to end them explicitly.
struct FakeTest : ::testing::Test {
  fs::path root, keeper_dir, scenario;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "fake-ombrel-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    keeper_dir = root / "k";
    scenario = root / "scenario.json";
    set_scenario(json::object());
  }
  void TearDown() override {
    // Must come before the folder is removed: closing a shell needs its socket in keeper_dir and
    // the scenario file.
    for (auto id : vsl_keeper::dir::list(keeper_dir))
      (void)run({"term", "close", std::to_string(id)});
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Replaces the whole scenario; settings from an earlier call are not merged in. The record's
  // path is added each time, so tests need not name it.
  void set_scenario(json s) {
    s["record"] = (root / "record.jsonl").string();
    std::ofstream(scenario) << s.dump();
  }

  // Runs the fake to its end with `input` on its standard input.
  Ran run(const std::vector<std::string>& args, const std::string& input = "") {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC) | ::pipe2(out, O_CLOEXEC) | ::pipe2(err, O_CLOEXEC), 0);
    std::string program = (build_dir() / "tests" / "fakes" / "ombrel" / "ombrel").string();
    // The fake gets exactly this environment and nothing from the test's own, so settings on the
    // developer's machine cannot change a result.
    std::vector<std::string> env_text = {
        "OMBREL_FAKE_SCENARIO=" + scenario.string(),
        "OMBREL_KEEPER_DIR=" + keeper_dir.string(),
        "OMBREL_VELSAR_HOST=" + (build_dir() / "bin" / "vsl-keeper-host").string(),
        "PATH=/usr/bin:/bin",
        "HOME=" + root.string(),
        "TERM=xterm-256color"};
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv{program.data()}, envp;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) [[maybe_unused]]
      auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    Ran r;
    // Both streams are drained at the same time: reading one to its end first could leave the fake
    // blocked on the other's full pipe, and neither side would go on. The wait for exit comes
    // after both for the same reason.
    std::thread errs([&] { r.err = drain(err[0]); });
    r.out = drain(out[0]);
    errs.join();
    ::close(out[0]);
    ::close(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
};

// Follows a shell through its whole life: started for a card, reached after the fake is gone,
// joined by a second shell, then closed. It checks the printed answer, the facts file and the
// record.
TEST_F(FakeTest, TermStartRunsARealKeeperHostAndTermCloseEndsIt) {
  set_scenario({{"folders", {{"self#1", (root / "card").string()}}}});
  std::string request =
      R"({"at":{"card":"self#1"},"cols":90,"cursor":2,"env":{"LANG":"C.UTF-8","NO_COLOR":null},)"
      R"("kind":"shell","place":"card https://box.example self#1","rows":30,"version":"ombrel 0.1.28"})";
  auto started = run({"term", "start"}, request);
  ASSERT_EQ(started.status, 0) << started.err;
  // The JSON library sorts object keys, so "folder" comes before "id" although the fake sets the
  // id first.
  EXPECT_EQ(started.out, R"({"folder":")" + (root / "card").string() + "\",\"id\":1}\n");
  EXPECT_EQ(
      json::parse(std::ifstream(keeper_dir / "1.json")),
      json({{"place", "card https://box.example self#1"}, {"folder", (root / "card").string()}}));
  std::ifstream record(root / "record.jsonl");
  std::stringstream lines;
  lines << record.rdbuf();
  // Dropping the opening brace lets the text match even if a record line has other keys before
  // "request".
  EXPECT_NE(lines.str().find(json({{"request", request}}).dump().substr(1)), std::string::npos);

  // The host lives on after the fake ended and answers as a kept shell does.
  auto conn =
      vsl_keeper::client::Conn::connect(vsl_keeper::dir::sock_path(keeper_dir, 1), "control",
                                        "ombrel", [](vsl_keeper::client::Event) {});
  ASSERT_TRUE(conn) << conn.error().text;
  (*conn)->detach();

  // "at" is a string here, not an object with a card, so the answer has no folder. Shell 1 is
  // still running, which makes this one 2.
  auto second = run({"term", "start"}, R"({"at":"home","cols":80,"rows":24,"place":"drawer"})");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "{\"id\":2}\n");

  auto closed = run({"term", "close", "1"});
  EXPECT_EQ(closed.out, "{\"closed\":true}\n");
  // The close is answered once the message is sent, so the entry may linger a little. The loop
  // polls for up to 20 seconds and leaves as soon as it is gone.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       vsl_keeper::dir::has(keeper_dir, 1) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(vsl_keeper::dir::has(keeper_dir, 1));
  EXPECT_EQ(run({"term", "close", "1"}).out, "{\"closed\":false}\n");
}

// The empty request is enough because "fail" is acted on before the request is looked at.
TEST_F(FakeTest, TermStartFailsAsTheScenarioSays) {
  set_scenario({{"term", {{"fail", "no shells today"}}}});
  auto r = run({"term", "start"}, "{}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no shells today\n");
  EXPECT_EQ(r.out, "");
}

// Covers the plain session, the watch and the folder lookup in one scenario.
TEST_F(FakeTest, OpenStartsACardSessionAndFolderNamesTheCardsFolder) {
  set_scenario({{"open", {{"tick_ms", 1}}}, {"folders", {{"self#1", "/srv/cards/1"}}}});
  // All three lines may arrive in a single read, yet nothing after "quit" is echoed. The tick of 1
  // ms has no effect without --watch, so the output can be compared exactly.
  auto in = run({"open", "self#1"}, "hello from the card\nquit\nnot read\n");
  EXPECT_EQ(in.out, "started as: open self#1\r\ntyped: hello from the card\r\n");
  auto bye = run({"open", "self#1"}, "bye\nnot read\n");
  EXPECT_EQ(bye.out, "started as: open self#1\r\n");
  // Ticks may slip in before the end of input is noticed, so only the first line is certain.
  auto watch = run({"open", "--watch", "self#1"});  // its input ends at once
  EXPECT_TRUE(watch.out.starts_with("started as: open --watch self#1\r\n")) << watch.out;

  auto folder = run({"folder", "self#1"});
  EXPECT_EQ(folder.status, 0);
  EXPECT_EQ(folder.out, "/srv/cards/1\n");
  // The refusal goes to standard error, which leaves standard output empty for a caller that reads
  // a path from it.
  auto none = run({"folder", "other#2"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

}  // namespace
