// The keeper build of the pane through the real host on a real bash: the
// requests that read the pane, the input bar and its queue, typeahead and
// image messages with their replay to later viewers.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.h"
#include "viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace keeper_host_test;
using namespace std::chrono_literals;
using nlohmann::json;

json call(Viewer& v, json request) {
  auto r = v.conn->call(std::move(request));
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r ? *r : json("no answer");
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(HostTest, RequestsReadThePreambleHistoryFoldersAndForegroundProgram) {
  fs::path work = dir.parent_path() / "work";
  fs::create_directories(work);
  json cfg = bash_session();
  cfg["cwd"] = work.string();
  cfg["preamble"] = "Restored\r\n";
  ASSERT_TRUE(start(21, cfg.dump()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(21));
  auto c = Viewer::connect(sock(21), "control");
  ASSERT_TRUE(v && c);
  ASSERT_TRUE(v->conn->input("echo ready-$((1+1))\r"));
  ASSERT_TRUE(v->wait_screen("\nready-2\n")) << v->canvas.text();
  EXPECT_EQ(v->canvas.row_text(0), "Restored") << "the preamble stands above the shell's output";

  // No shell reported a folder: the program's own working folder.
  EXPECT_EQ(call(*c, {{"t", "cwd"}}), work.string());
  EXPECT_EQ(call(*c, {{"t", "program"}}), (json{{"name", nullptr}, {"pid", nullptr}, {"cwd", work.string()}}));
  EXPECT_EQ(call(*c, {{"t", "alt_screen"}}), false);

  // The history tail: the lines just above the screen's first one.
  ASSERT_TRUE(v->conn->input("seq 1001 1100\r"));
  ASSERT_TRUE(v->wait_screen("\n1100\n"));
  json text = call(*c, {{"t", "text"}, {"lines", 2}});
  std::string screen = text["screen"];
  int first = std::stoi(screen.substr(0, screen.find('\n')));
  ASSERT_EQ(text["tail"].size(), 2u) << text.dump();
  EXPECT_EQ(trimmed(text["tail"][0]), std::to_string(first - 2));
  EXPECT_EQ(trimmed(text["tail"][1]), std::to_string(first - 1));
  EXPECT_EQ(call(*c, {{"t", "text"}})["tail"], json::array());

  // A folder named by OSC 7 is the pane's folder; the live one stays the program's.
  ASSERT_TRUE(v->conn->input("printf '\\033]7;file://host/usr\\007'\r"));
  EXPECT_TRUE(eventually([&] { return call(*c, {{"t", "cwd"}}) == "/usr"; }));
  EXPECT_EQ(call(*c, {{"t", "program"}})["cwd"], work.string());

  // A program in the foreground, then back to the shell.
  ASSERT_TRUE(v->conn->input("sleep 30\r"));
  EXPECT_TRUE(eventually([&] { return call(*c, {{"t", "program"}})["name"] == "sleep"; }));
  EXPECT_TRUE(call(*c, {{"t", "program"}})["pid"].is_number_integer());
  ASSERT_TRUE(v->conn->input("\x03"));
  EXPECT_TRUE(eventually([&] { return call(*c, {{"t", "program"}})["pid"].is_null(); }));

  ASSERT_TRUE(v->conn->input("printf '\\033[?1049h'\r"));
  EXPECT_TRUE(eventually([&] { return call(*c, {{"t", "alt_screen"}}) == true; }));
}

TEST_F(HostTest, SubmittedLinesAreSentOrQueuedWhileTheShellIsBusy) {
  ASSERT_TRUE(start(22, bash_config()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(22));
  auto c = Viewer::connect(sock(22), "control");
  ASSERT_TRUE(v && c);
  auto idle = [&] { return call(*c, {{"t", "is_busy"}}) == false; };
  auto submit = [&](const char* t, const std::string& line) { return call(*c, {{"t", t}, {"line", line}}); };

  // Each step waits for the output of the one before, then for quiet.
  ASSERT_TRUE(v->wait_until([&] { return v->canvas.text() != "\n"; })) << "no prompt";
  ASSERT_TRUE(eventually(idle));
  EXPECT_EQ(submit("submit", "echo sent-$((2*3))"), (json{{"kind", "sent"}}));
  EXPECT_TRUE(v->wait_screen("sent-6")) << v->canvas.text();

  // Steady output keeps the shell busy.
  ASSERT_TRUE(eventually(idle));
  EXPECT_EQ(submit("try_submit", "for i in $(seq 60); do echo tick$i; sleep 0.1; done"), (json{{"kind", "sent"}}));
  ASSERT_TRUE(v->wait_screen("tick1"));
  EXPECT_EQ(call(*c, {{"t", "is_busy"}}), true);
  for (int i = 1; i <= 33; ++i)
    EXPECT_EQ(submit("submit", "echo q" + std::to_string(i)), (json{{"kind", "queued"}, {"n", std::min(i, 32)}}));
  EXPECT_EQ(call(*c, {{"t", "queue_len"}}), 32);
  EXPECT_EQ(call(*c, {{"t", "clear_queue"}}), 32);
  EXPECT_EQ(call(*c, {{"t", "clear_queue"}}), 0);
  EXPECT_EQ(call(*c, {{"t", "flush_queue"}}), nullptr) << "an empty queue";

  EXPECT_EQ(submit("submit", "echo queued-$((3*3))"), (json{{"kind", "queued"}, {"n", 1}}));
  EXPECT_EQ(submit("try_submit", "echo never"), (json{{"kind", "busy"}}));
  EXPECT_EQ(submit("submit", "   "), (json{{"kind", "blank"}})) << "a blank line never waits";
  EXPECT_EQ(call(*c, {{"t", "flush_queue"}}), nullptr) << "flushed while busy";
  EXPECT_EQ(call(*c, {{"t", "queue_len"}}), 1);

  // The viewer asks again until the shell is idle; the line then goes.
  json left;
  EXPECT_TRUE(eventually([&] { return (left = call(*c, {{"t", "flush_queue"}})) != nullptr; }, 20s));
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(v->wait_screen("queued-9")) << v->canvas.text();
  EXPECT_EQ(v->canvas.text().find("never"), std::string::npos);
}

TEST_F(HostTest, TypeaheadReachesTheViewersAsText) {
  ASSERT_TRUE(start(23, bash_config()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(23));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->conn->input("printf '\\033]7878;typeahead=%s\\007' $(printf 'git st' | base64)\r"));
  EXPECT_EQ(v->wait_message("typeahead"), (json{{"t", "typeahead"}, {"text", "git st"}}));
}

// A kitty graphics command in a file the shell cats.
fs::path kitty_file(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::path p = folder / name;
  std::ofstream(p, std::ios::binary) << "\x1b_G" << body << "\x1b\\";
  return p;
}

TEST_F(HostTest, ImagesArePassedOnAndALaterViewerIsReplayedTheCurrentOnesOnce) {
  ASSERT_TRUE(start(24, bash_config()).line.starts_with("ready "));
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  fs::path five = kitty_file(dir.parent_path(), "five", "a=T,f=100,i=5,c=4,r=2;" + png);
  fs::path six = kitty_file(dir.parent_path(), "six", "a=T,f=100,i=6,c=4,r=2;" + png);
  fs::path none = kitty_file(dir.parent_path(), "none", "a=d");
  auto v = Viewer::connect(sock(24));
  ASSERT_TRUE(v);
  auto placed = [&](std::size_t n) {
    return v->wait_until([&] {
      auto p = v->all("imgpos");
      return !p.empty() && p.back()["list"].size() == n;
    });
  };
  // The images and placements a viewer that connects now is sent, in order.
  auto replayed = [&] {
    auto late = Viewer::connect(sock(24));
    EXPECT_TRUE(late);
    EXPECT_TRUE(late->wait_message("imgpos").is_object());
    std::vector<json> got;
    for (auto& m : late->messages)
      if (m["t"] == "img" || m["t"] == "imgpos") got.push_back(m);
    return got;
  };

  // Each image shown on rows of its own, above the next prompt.
  auto show = [&](const fs::path& image) { return "cat " + image.string() + "; printf '\\n\\n\\n'; "; };
  ASSERT_TRUE(v->conn->input(show(five) + show(six) + "\r"));
  ASSERT_TRUE(placed(2)) << json(v->messages).dump();
  auto imgs = v->all("img");
  ASSERT_EQ(imgs.size(), 2u);
  EXPECT_EQ(imgs[0]["name"], "kitty 5");
  EXPECT_EQ(imgs[0]["format"], 100);
  EXPECT_EQ(imgs[0]["data"], png);
  EXPECT_EQ(imgs[1]["name"], "kitty 6");
  auto first = replayed();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["id"], imgs[0]["id"]);
  EXPECT_EQ(first[1]["id"], imgs[1]["id"]);
  EXPECT_EQ(first[2], v->all("imgpos").back());
  EXPECT_EQ(first[2]["list"][0].size(), 11u);

  // Sending image 5 again replaces it: the old number is dropped.
  ASSERT_TRUE(v->conn->input(show(five) + "\r"));
  ASSERT_TRUE(v->wait_until([&] { return v->all("img").size() == 3; }));
  ASSERT_TRUE(placed(2)) << json(v->messages).dump();
  EXPECT_EQ(v->wait_message("imgdrop")["ids"], json::array({imgs[0]["id"]}));
  auto again = replayed();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0]["id"], imgs[1]["id"]);
  EXPECT_EQ(again[1]["id"], v->all("img").back()["id"]);

  // Deleting every image leaves an empty placement list and nothing to replay.
  ASSERT_TRUE(v->conn->input("cat " + none.string() + "\r"));
  ASSERT_TRUE(placed(0));
  EXPECT_EQ(replayed(), std::vector<json>({json{{"t", "imgpos"}, {"list", json::array()}}}));
}

}  // namespace

namespace {

// A program that asks for the clipboard (OSC 52) and prints what the
// terminal answered, or "none" when no answer came.
fs::path clipboard_asker(const fs::path& folder) {
  fs::path p = folder / "ask.py";
  std::ofstream(p) << R"(import base64, os, select, termios, tty
saved = termios.tcgetattr(0)
tty.setraw(0)
os.write(1, b"\x1b]52;c;?\x07")
got = b""
while not got.endswith(b"\x07") and select.select([0], [], [], 2)[0]:
    got += os.read(0, 1)
termios.tcsetattr(0, termios.TCSANOW, saved)
text = base64.b64decode(got[:-1].split(b";")[-1]).decode() if got else "none"
print("clip=" + text)
)";
  return p;
}

TEST_F(HostTest, AProgramReadsTheClipboardOfTheFirstViewerThatAnswers) {
  ASSERT_TRUE(start(25, bash_config()).line.starts_with("ready "));
  fs::path asker = clipboard_asker(dir.parent_path());
  auto v = Viewer::connect(sock(25));
  auto other = Viewer::connect(sock(25));
  ASSERT_TRUE(v && other);
  ASSERT_TRUE(v->conn->input("python3 " + asker.string() + "\r"));
  json ask = v->wait_message("clip_ask");
  ASSERT_TRUE(ask["n"].is_number_unsigned()) << ask.dump();
  EXPECT_EQ(other->wait_message("clip_ask"), ask) << "every viewer is asked";
  // One answer is enough; the other viewer stays silent.
  ASSERT_TRUE(v->conn->send({{"t", "clip_answer"}, {"n", ask["n"]}, {"text", "from-viewer"}}));
  EXPECT_TRUE(v->wait_screen("clip=from-viewer")) << v->canvas.text();
}

TEST_F(HostTest, WithoutViewersAClipboardReadGetsNoAnswer) {
  ASSERT_TRUE(start(26, bash_config()).line.starts_with("ready "));
  fs::path asker = clipboard_asker(dir.parent_path());
  auto c = Viewer::connect(sock(26), "control");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->conn->input("python3 " + asker.string() + "\r"));
  EXPECT_TRUE(eventually([&] {
    return call(*c, {{"t", "text"}})["screen"].get<std::string>().find("clip=none") != std::string::npos;
  }));
  EXPECT_TRUE(c->messages.empty()) << "a request-only connection was asked";
}

// A program's output is not bound to be UTF-8: what the host passes on from
// it, in broadcasts and in replies, is, and the session lives on.
TEST_F(HostTest, TextThatIsNotUtf8GoesOutReplacedAndTheSessionLivesOn) {
  std::string script =
      "printf '\\033]0;title-\\377\\007'; "
      "printf '\\033]8;;http://x/\\377\\033\\\\link-here\\033]8;;\\033\\\\\\n'; exec cat";
  json cfg = {{"command", {"/bin/sh", "-c", script}}};
  ASSERT_TRUE(start(27, cfg.dump()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(27));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->wait_screen("link-here")) << v->canvas.text();
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_EQ(v->wait_message("title")["title"], "title-" + fffd);
  json link = call(*v, {{"t", "link"}, {"col", 2}, {"row", 0}});
  EXPECT_EQ(link["url"], "http://x/" + fffd) << link.dump();
  EXPECT_EQ(link["osc8"], true) << link.dump();
  EXPECT_EQ(call(*v, {{"t", "state"}}), "Running");
  auto later = Viewer::connect(sock(27));
  ASSERT_TRUE(later) << "the host went with the reply";
  EXPECT_EQ(later->wait_message("title")["title"], "title-" + fffd) << "the replay is replaced too";
}

// The colour of the first cell of the row that starts with `text`.
std::optional<std::uint32_t> colour_of(const Viewer& v, std::string_view text) {
  for (std::uint16_t row = 0; row < v.canvas.rows(); ++row)
    if (v.canvas.row_text(row).starts_with(text)) return v.canvas.at(0, row).fg;
  return std::nullopt;
}

TEST_F(HostTest, TheConfiguredPaletteColoursTheScreenAndARequestChangesIt) {
  json ansi = json::array();
  for (int i = 0; i < 8; ++i) ansi.push_back({0, 0, 0});
  ansi[1] = {1, 2, 3};
  json palette = {{"dark", true},           {"ansi16", ansi},         {"bg", {10, 10, 10}},
                  {"fg", {250, 250, 250}}, {"panel", {20, 20, 20}}, {"accent", {200, 100, 0}}};
  json cfg = bash_session();
  cfg["palette"] = palette;
  ASSERT_TRUE(start(27, cfg.dump()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(27));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->conn->input("printf '\\033[31mPALETTE-%s\\033[0m\\n' R\r"));
  ASSERT_TRUE(v->wait_until([&] { return colour_of(*v, "PALETTE-R").has_value(); })) << v->canvas.text();
  EXPECT_EQ(colour_of(*v, "PALETTE-R"), 0x010203u);

  // A palette request redraws the screen in the new colours.
  json request = palette;
  request["t"] = "palette";
  request["ansi16"][1] = {4, 5, 6};
  EXPECT_EQ(call(*v, request), nullptr);
  EXPECT_TRUE(v->wait_until([&] { return colour_of(*v, "PALETTE-R") == 0x040506u; }))
      << std::hex << colour_of(*v, "PALETTE-R").value_or(0);
}

}  // namespace

namespace {

// The default shell, bash here, with the shell integration.
class IntegratedBash : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    const char* shell = std::getenv("SHELL");
    saved_shell = shell ? std::optional<std::string>(shell) : std::nullopt;
    ::setenv("SHELL", "/bin/bash", 1);
  }
  void TearDown() override {
    if (saved_shell)
      ::setenv("SHELL", saved_shell->c_str(), 1);
    else
      ::unsetenv("SHELL");
    HostTest::TearDown();
  }
  std::optional<std::string> saved_shell;
};

TEST_F(IntegratedBash, StartsPendingThenQueuesBehindACommandAndGivesBackTypeahead) {
  fs::path home = dir.parent_path() / "home";
  fs::create_directories(home);
  json env = json::array({json::array({"HOME", home.string()}), json::array({"HISTFILE", "/dev/null"})});
  json cfg = {{"cwd", home.string()}, {"env", env}};
  ASSERT_TRUE(start(28, cfg.dump()).line.starts_with("ready "));
  auto v = Viewer::connect(sock(28));
  auto c = Viewer::connect(sock(28), "control");
  ASSERT_TRUE(v && c);

  // Every viewer learns the shell state: still starting in the configured
  // folder, then integrated at its first prompt.
  auto ready = [&] {
    auto shells = v->all("shell");
    return !shells.empty() && shells.back()["integrated"] == true && shells.back()["prompts"] >= 1;
  };
  ASSERT_TRUE(v->wait_until(ready)) << json(v->all("shell")).dump();
  auto shells = v->all("shell");
  if (shells.front()["pending"] == true) {
    EXPECT_EQ(shells.front()["integrated"], false);
    EXPECT_EQ(shells.front()["cwd"], home.string());
  }
  EXPECT_EQ(shells.back()["pending"], false);
  EXPECT_EQ(shells.back()["cwd"], home.string());
  EXPECT_EQ(shells.back()["program"], false);

  // A command line makes the shell busy until its next prompt; a line
  // submitted meanwhile waits, and keys typed meanwhile come back as typeahead.
  ASSERT_TRUE(eventually([&] { return call(*c, {{"t", "is_busy"}}) == false; })) << "the prompt's output is recent";
  EXPECT_EQ(call(*c, {{"t", "submit"}, {"line", "sleep 2"}}), (json{{"kind", "sent"}}));
  EXPECT_EQ(call(*c, {{"t", "is_busy"}}), true);
  EXPECT_EQ(call(*c, {{"t", "submit"}, {"line", "echo after-$((4+4))"}}), (json{{"kind", "queued"}, {"n", 1}}));
  ASSERT_TRUE(v->conn->input("git st"));
  EXPECT_EQ(v->wait_message("typeahead"), (json{{"t", "typeahead"}, {"text", "git st"}}));
  json left;
  EXPECT_TRUE(eventually([&] { return (left = call(*c, {{"t", "flush_queue"}})) != nullptr; }, 20s));
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(v->wait_screen("after-8")) << v->canvas.text();
}

// How the shell ended decides whether its last state names a program: an
// `exit` of its own leaves none running (its integration marked the `exit`
// itself as a command), while a shell killed under a program still names it.
TEST_F(IntegratedBash, AnExitOfItsOwnNamesNoProgramAndAShellKilledUnderOneNamesIt) {
  fs::path home = dir.parent_path() / "home";
  fs::create_directories(home);
  json env = json::array({json::array({"HOME", home.string()}), json::array({"HISTFILE", "/dev/null"})});
  json cfg = {{"cwd", home.string()}, {"env", env}};
  struct Case {
    const char* name;
    const char* line;  // typed at the prompt
    bool kill;         // then the shell is killed
    json code;
    bool program;
  } cases[] = {
      {"exit", "exit\r", false, 0, false},
      {"exit with a code", "exit 4\r", false, 4, false},
      {"killed under a program", "sleep 60\r", true, 137, true},
  };
  std::uint32_t id = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start(++id, cfg.dump()).line.starts_with("ready "));
    auto v = Viewer::connect(sock(id));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->wait_until([&] {
      auto shells = v->all("shell");
      return !shells.empty() && shells.back()["integrated"] == true;
    })) << json(v->all("shell")).dump();
    ASSERT_TRUE(v->conn->input(c.line));
    if (c.kill) {
      ASSERT_TRUE(v->wait_until([&] {
        auto shells = v->all("shell");
        return !shells.empty() && shells.back()["program"] == true;
      }));
      // The foreground's watch looks a few times a second.
      std::this_thread::sleep_for(500ms);
      ASSERT_EQ(::kill(v->conn->hello()["shell_pid"].get<pid_t>(), SIGKILL), 0);
    }
    const json exit = v->wait_message("exit", 20s);
    EXPECT_EQ(exit["code"], c.code) << exit.dump();
    auto shells = v->all("shell");
    ASSERT_FALSE(shells.empty());
    EXPECT_EQ(shells.back()["program"], c.program) << json(shells).dump();
  }
}

}  // namespace
