// The keeper build of the pane through the real host on a real bash: the
// requests that read the pane, the input bar and its queue, typeahead and
// image messages with their replay to later viewers.
#include <fstream>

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

  ASSERT_TRUE(eventually(idle));
  EXPECT_EQ(submit("submit", "   "), (json{{"kind", "blank"}}));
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
