// The real tostary binary in serve mode, driven over its standard input and
// output with the recording card back end standing in for the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "images.h"
#include "note/image.h"
#include "process.h"

namespace toast::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compared as a whole string, so the order of the keys counts as well as their values.
constexpr const char* kReady =
    R"({"event":"ready","version":"0.7.0","protocol":1,"platform":"macos","supported":true})";

// Gives each test its own directory and record file. Replies are checked on standard output, while
// `records` shows what reached the card back end.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("tostary-serve-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The record file is opened for appending, so leftovers under the same name would add to the
    // counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Process start(std::map<std::string, std::string> env = {}) {
    // Besides naming the file, this variable makes `Process` pick the recording build of the
    // program.
    env["TOSTARY_RECORD"] = record_path();
    Process p({"serve"}, env, true);
    // Reading the ready line here means that the next `line()` in a test is the reply to its own
    // first command.
    EXPECT_EQ(p.line(), kReady);
    return p;
  }
  std::string record_path() const { return (dir_ / "record.jsonl").string(); }
  // Waits until the callback threads of `n` cards have let go of them (a
  // bound for a broken program, far beyond what a busy machine takes).
  void wait_let_go(std::size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (records("let-go").size() < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cards not let go";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop ends at `n` or more; this check also catches a card that was let go twice.
    EXPECT_EQ(records("let-go").size(), n);
  }
  // Reads the whole file again on every call and returns the matches in the order they were
  // written. Tests that read it right after `quit` wait for the exit first, so that nothing is
  // still to come.
  std::vector<json> records(const std::string& op) const {
    std::vector<json> out;
    std::ifstream in(record_path());
    for (std::string l; std::getline(in, l);) {
      json j = json::parse(l);
      if (j["op"] == op) out.push_back(j);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(Serve, PostListCloseAndQuit) {
  Process p = start();
  p.send(
      R"({"cmd":"post","id":"  abc  ","title":"  Hi ","body":"b","actions":[{},{"id":" x "},{"id":"z"}]})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"abc"})");
  // Blank lines get no reply, which shows because the next line read is already the answer to
  // `list`.
  p.send("");
  p.send("  \t ");
  p.send(R"({"cmd":"list"})");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":["abc"]})");
  p.send(R"({"cmd":"close","id":"abc"})");
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"abc","how":"closed"})");
  // A command may also be an array with its name first; it gets the same kind of answer.
  p.send(R"(["list"])");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":[]})");
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.rest(), std::vector<std::string>{});
  EXPECT_EQ(p.wait(), 0);

  auto posts = records("post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["title"], "Hi");
  // The action without an id is named by its index, " x " is trimmed, and the third action is not
  // kept.
  EXPECT_EQ(posts[0]["actions"], json::array({"0", "x"}));
}

TEST_F(Serve, EveryOutcomeIsReportedOnce) {
  Process p = start();
  for (const char* id : {"c", "a", "b", "t", "k"})
    p.send(fmt::format(
        R"({{"cmd":"post","id":"{}","title":"T","actions":[{{"id":"open"}},{{"id":"later"}}]}})",
        id));
  // All five replies are consumed before the control lines start, so each later read belongs to
  // one act.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.line()->starts_with(R"({"event":"posted")"));

  p.control("click c");
  EXPECT_EQ(p.line(), R"({"event":"click","id":"c"})");
  // No reply is expected: the next line read must be the one for card a.
  p.send(R"({"cmd":"close","id":"c"})");  // already gone: nothing more
  p.control("action a 1");
  EXPECT_EQ(p.line(), R"({"event":"action","id":"a","action":"later"})");
  p.control("close-box b");
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"b","how":"user"})");
  // Expiry runs no callback; the report comes from the card being let go. That is why five cards
  // end here but only four "let-go" records are awaited.
  p.control("expire t");
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"t","how":"timeout"})");
  p.control("action k 5");  // out of range: the close box's meaning
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"k","how":"user"})");
  // A card whose callback reported stays listed until its callback thread has
  // let go of it, which may be well after the report: wait for the four.
  wait_let_go(4);
  p.send(R"({"cmd":"list"})");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":[]})");
}

TEST_F(Serve, ReplacedPushedDisabledAndDismissedCards) {
  Process p = start();
  p.send(R"({"cmd":"configure","max_cards":2})");
  p.send(R"({"cmd":"post","id":"a","title":"one"})");
  // Posting the same id again replaces the card without a dismiss event, and the new one is
  // sticky, which matters for the push below.
  p.send(R"({"cmd":"post","id":"a","title":"one again","sticky":true})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"a"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"a"})");
  p.send(R"({"cmd":"post","id":"b","title":"two"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"b"})");
  p.send(R"({"cmd":"post","id":"c","title":"three"})");  // pushes b, the oldest that is not sticky
  // The pushed card is reported before the reply to the post that pushed it.
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"b","how":"pushed"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"c"})");
  p.send(R"({"cmd":"list"})");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":["a","c"]})");

  p.send(R"({"cmd":"dismiss_all"})");
  // Each dismissed card reports from its own callback thread, so the two lines may come in either
  // order; a set ignores it.
  std::set<std::string> got{*p.line(), *p.line()};
  EXPECT_EQ(got, (std::set<std::string>{R"({"event":"dismiss","id":"a","how":"user"})",
                                        R"({"event":"dismiss","id":"c","how":"user"})"}));

  p.send(R"({"cmd":"post","id":"d","title":"four"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"d"})");
  // Turning cards off empties the stack without callbacks, so the outcome is "closed" and not
  // "user".
  p.send(R"({"cmd":"set_options","enabled":false})");
  EXPECT_EQ(p.line(), R"({"event":"dismiss","id":"d","how":"closed"})");
  const std::string off = R"({"cmd":"post","id":"e","title":"five"})";
  p.send(off);
  // `ordered_json` keeps the keys in the order written here, which the text comparison needs;
  // plain `json` would sort them.
  EXPECT_EQ(p.line(),
            nlohmann::ordered_json({{"event", "error"},
                                    {"message", "not shown: cards are off (set_options enabled)"},
                                    {"id", "e"},
                                    {"command", off}})
                .dump());
}

TEST_F(Serve, NoteLetGoDuringItsOwnPost) {
  // Options stay enabled in this mode, so the session only learns from the note being let go that
  // nothing was shown, and the message differs from the one for cards turned off.
  Process p = start({{"TOSTARY_RECORD_DROP", "1"}});
  p.send(R"({"cmd":"post","title":"x"})");
  EXPECT_EQ(
      p.line(),
      R"({"event":"error","message":"not shown: cards are off or the note is empty","id":"auto-1"})");
  p.send(R"({"cmd":"list"})");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":[]})");
}

TEST_F(Serve, LinesThatCannotBeTakenGiveErrorsAndTheSessionGoesOn) {
  Process p = start();
  // The trailing tab and control byte are gone from the echoed command.
  p.send("garbage\t\x01");
  EXPECT_EQ(
      p.line(),
      R"({"event":"error","message":"bad command: expected value at line 1 column 1","command":"garbage"})");
  // A blank id counts as missing, so the error carries a generated one.
  p.send(R"({"cmd":"post","title":"  ","id":" "})");
  auto e = json::parse(*p.line());
  EXPECT_EQ(e["message"], "post: a title or a body is needed");
  EXPECT_EQ(e["id"], "auto-1");
  p.send(R"({"cmd":"post","title":"x"})");  // the failed post used up auto-1
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"auto-2"})");
  p.send(R"({"cmd":"configure","light":{"background":"#ffffff"},"dark":{"border":"nope"}})");
  EXPECT_EQ(json::parse(*p.line())["message"], "dark.border: not a #rrggbb colour");
  // Both colours are bad, but only the first, `light`, is reported.
  p.send(R"({"cmd":"post","title":"x","accent":{"light":"#fff","dark":"zz"}})");
  EXPECT_EQ(json::parse(*p.line())["message"], "accent.light: not a #rrggbb colour");

  std::string huge = R"({"cmd":"post","title":")" + std::string(300000, 'x') + "\"}";
  p.send(huge);
  auto big = json::parse(*p.line());
  EXPECT_EQ(big["message"], "line longer than 262144 bytes");
  // The echoed command is cut to 200 characters plus an ellipsis: 23 for the opening up to the
  // title's quote and 177 of the x's.
  EXPECT_EQ(big["command"],
            std::string(R"({"cmd":"post","title":")") + std::string(177, 'x') + "\u2026");
  // The refused lines left no cards behind, and the session still answers.
  p.send(R"({"cmd":"list"})");
  EXPECT_EQ(p.line(), R"({"event":"cards","ids":["auto-2"]})");
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows. The error itself must still be
  // valid JSON, or the parse below would throw.
  p.send(std::string("{\"cmd\":\"post\",\"title\":\"") + std::string(300, 'y') + "\xc3\"}");
  EXPECT_NE(json::parse(*p.line())["message"].get<std::string>().find("invalid unicode"),
            std::string::npos);
}

TEST_F(Serve, ThumbnailsConfettiAndSound) {
  const std::string png = (dir_ / "pic.jpg").string();  // a PNG whatever its name
  write_png(png, 2288, 960, 3, 8, std::vector<std::uint8_t>(2288 * 960 * 3, 0x80));
  Process p = start();
  p.send(fmt::format(R"({{"cmd":"post","id":"t","title":"pic","thumbnail":"{}","sound":false}})",
                     png));
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"t"})");
  // A thumbnail that cannot be used costs only the picture: the error comes first, then the card
  // is posted without it.
  p.send(R"({"cmd":"post","id":"m","title":"pic","thumbnail":"/nonexistent/x.png"})");
  EXPECT_EQ(p.line(), R"({"event":"error","message":"thumbnail: can't open the file","id":"m"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"m"})");
  p.send(fmt::format(R"({{"cmd":"post","id":"l","title":"pic","thumbnail":"{}"}})",
                     std::string(4097, 'p')));
  EXPECT_EQ(p.line(), R"({"event":"error","message":"thumbnail: path too long","id":"l"})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"l"})");
  p.send(
      R"({"cmd":"post","id":"s","title":"yay","kind":"success","confetti":true,"timeout_ms":100000000})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"s"})");
  p.send(R"({"cmd":"quit"})");
  // Waiting for the exit makes sure that the record is complete before it is read.
  EXPECT_EQ(p.wait(), 0);

  auto posts = records("post");
  ASSERT_EQ(posts.size(), 4u);
  // The 2288x960 picture arrives at half its size on each side.
  EXPECT_EQ(posts[0]["thumbnail"], json::array({1144, 480}));
  EXPECT_EQ(posts[0]["silent"], true);
  EXPECT_EQ(posts[1]["thumbnail"], nullptr);
  EXPECT_EQ(posts[3]["confetti"], true);
  // The 100000000 ms asked for are limited to 86400000, which is 24 hours.
  EXPECT_EQ(posts[3]["timeout_ms"], 86400000);
  auto options = records("set_options");  // the confetti option for one post, then back
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0]["confetti"], true);
  EXPECT_EQ(options[1]["confetti"], false);
}

// The end of input is the orderly end; output that cannot be written is a failure.
TEST_F(Serve, EndOfInputEndsWithZeroAndAClosedOutputWithOne) {
  {
    Process p = start();
    p.send(R"({"cmd":"post","id":"a","title":"x"})");
    // No `quit` is sent: the end of input alone must finish the session, after the pending post
    // has been answered.
    p.close_stdin();
    EXPECT_EQ(p.rest(), std::vector<std::string>{R"({"event":"posted","id":"a"})"});
    EXPECT_EQ(p.wait(), 0);
  }
  {
    Process p = start();
    p.close_stdout();
    // Each `list` calls for a reply that nobody can read any more. The program may end before all
    // 50 are sent; the remaining writes then fail quietly in `send`.
    for (int i = 0; i < 50; ++i) p.send(R"({"cmd":"list"})");
    EXPECT_EQ(p.wait(), 1);
  }
}

}  // namespace
}  // namespace toast::testing

namespace toast::testing {
namespace {

TEST(ServeShared, ThumbnailSizesCannotOverflow) {
  EXPECT_FALSE(note::Image::make(0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<std::uint8_t>(16)));
  // In 32 bits 0x80000000 * 2 wraps to 0, which would match the empty buffer, so the size must be
  // worked out without wrapping. The 2x2 image below needs 2 * 2 * 4 = 16 bytes.
  EXPECT_FALSE(note::Image::make(0x80000000u, 2, std::vector<std::uint8_t>(0)));
  EXPECT_TRUE(note::Image::make(2, 2, std::vector<std::uint8_t>(16)));
}

}  // namespace
}  // namespace toast::testing
