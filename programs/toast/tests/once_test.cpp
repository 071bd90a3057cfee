// The real tostary binary: arguments, help and version, and one-card mode.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "bin/tostary/args.h"
#include "process.h"

namespace toast::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each case runs the real program and expects status 2, with the message and the usage as the
// whole of stderr. Help counts only as the first argument, so "--help" after a title is unknown,
// and kinds are case-sensitive.
TEST(Args, RefusalsExitTwoWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--title", "Hi", "--help"}, "unknown argument \"--help\""},
      {{"serve", "--x"}, "serve takes no arguments"},
      {{"--title"}, "--title needs a value"},
      {{"--title", "x", "--kind"}, "--kind needs a value"},
      {{"--body", "   "}, "--title or --body is needed"},
      {{"--title", "x", "--kind", "Warn"}, "--kind: unknown kind \"Warn\""},
      {{"--title", "x", "--timeout", "-1"}, "--timeout: not a number of seconds: \"-1\""},
      {{"--title", "x", "--timeout", "abc"}, "--timeout: not a number of seconds: \"abc\""},
      {{"--title", "x", "--timeout", "inf"}, "--timeout: not a number of seconds: \"inf\""},
      {{"--title", "x", "--timeout", "NaN"}, "--timeout: not a number of seconds: \"NaN\""},
      {{"--title", "x", "--action", "a", "--action", "b", "--action", "c"}, "--action: at most two"},
      {{"--title", "x", "--corner", "Top-Right"},
       "--corner: one of top-right, bottom-right, top-left, bottom-left, not \"Top-Right\""},
      {{"--title=x"}, "unknown argument \"--title=x\""},
      {{"--title", "x", "a\"b\\c\td\x01\xC3\xA9"}, "unknown argument \"a\\\"b\\\\c\\td\\u{1}\xC3\xA9\""},
      // A broken lead byte shows as U+FFFD and takes no quote after it along.
      {{"--title", "x", "\xC3\"\xE6\x97"}, "unknown argument \"\xEF\xBF\xBD\\\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    Process p(c.args);
    EXPECT_EQ(p.wait(), 2) << c.message;
    EXPECT_EQ(p.stderr_text(), "tostary: " + c.message + "\n" + tostary::kUsage + "\n");
  }
}

TEST(Args, OneCardOptions) {
  // Parses in this process, without starting the program. std::get throws if the arguments yield
  // anything other than one-card mode.
  auto once = [](std::vector<std::string> a) { return std::get<tostary::Once>(*tostary::parse_args(a)); };
  // An option takes the next argument as its value whatever it looks like, so "--body" becomes the
  // title here.
  EXPECT_EQ(once({"--title", "--body"}).post.title, "--body");
  EXPECT_EQ(once({"--title", "x", "--timeout", "1.25"}).post.timeout_ms, 1250u);
  // Negative zero is not below zero, so it passes where "-1" is refused.
  EXPECT_EQ(once({"--title", "x", "--timeout", "-0"}).post.timeout_ms, 0u);
  EXPECT_EQ(once({"--title", "x", "--timeout", "0.0005"}).post.timeout_ms, 1u);  // halves away from zero
  // A finite number too large for 64 bits of milliseconds saturates at the maximum instead of
  // wrapping; "inf" is refused outright.
  EXPECT_EQ(once({"--title", "x", "--timeout", "1e300"}).post.timeout_ms, ~std::uint64_t{0});
  // An action splits at its first colon, so "a:b:c" has id "a" and label "b:c"; without a colon
  // the text serves as both. The kind "warning" is accepted as another spelling of warn.
  auto a = once({"--title", "x", "--action", "yes", "--action", "a:b:c", "--kind", "warning",
                 "--silent", "--sticky", "--with-parent", "--corner", "bottom-left", "--app-name", "B"});
  ASSERT_EQ(a.post.actions.size(), 2u);
  EXPECT_EQ(a.post.actions[0].id, "yes");
  EXPECT_EQ(a.post.actions[0].label, "yes");
  EXPECT_EQ(a.post.actions[1].id, "a");
  EXPECT_EQ(a.post.actions[1].label, "b:c");
  EXPECT_EQ(a.post.kind, toast::protocol::KindName::Warn);
  EXPECT_EQ(a.post.sound, false);
  EXPECT_TRUE(a.post.sticky && a.with_parent);
  EXPECT_EQ(a.corner, "bottom-left");
  EXPECT_EQ(a.app_name, "B");
  // A repeated single-value option keeps the last value, while actions add up.
  EXPECT_EQ(once({"--title", "a", "--title", "b"}).post.title, "b");
}

TEST(Args, HelpAndVersion) {
  for (const char* h : {"-h", "help", "--help"}) {
    // Arguments after a leading help flag are ignored, not refused. The count of 39 covers usage,
    // blank line and help, so it changes with the text.
    Process p({h, "ignored"});
    EXPECT_EQ(p.rest().size(), 39u);
    EXPECT_EQ(p.wait(), 0);
  }
  Process h({"--help"});
  std::string all;
  for (auto& l : h.rest()) all += l + "\n";
  EXPECT_EQ(all, std::string(tostary::kUsage) + "\n\n" + tostary::kHelp + "\n");
  // It speaks of the system it runs on, and of no document, since none ships.
  EXPECT_TRUE(all.contains("Linux")) << all;
  for (const char* other : {"Windows", "macOS", ".md", "See "})
    EXPECT_FALSE(all.contains(other)) << other << " in\n" << all;
  for (const char* v : {"-V", "--version"}) {
    Process p({v});
    EXPECT_EQ(p.rest(), std::vector<std::string>{"tostary 0.7.0"});
    EXPECT_EQ(p.wait(), 0);
  }
}

// Gives each test its own directory and points the child process at a record file in it. The back
// end writes one JSON object per line there, each with an "op", which lets a test see what was
// shown as well as what was printed.
class Once : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart, and clearing the directory first
    // removes records left by an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("tostary-once-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::map<std::string, std::string> env(bool drop = false) {
    std::map<std::string, std::string> e{{"TOSTARY_RECORD", (dir_ / "record.jsonl").string()}};
    // Makes the back end drop the card, which the tests use to reach the "not shown" outcome.
    if (drop) e["TOSTARY_RECORD_DROP"] = "1";
    return e;
  }
  // Reads the file afresh on each call. A file that does not exist yet gives an empty list, so
  // polling may begin before the child has written anything.
  std::vector<json> records() {
    std::vector<json> out;
    std::ifstream in(dir_ / "record.jsonl");
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
    return out;
  }
  // Waits until the back end has recorded a post (the card is on screen).
  void wait_posted() {
    // Up to 500 tries 10 ms apart, about five seconds. Control commands must wait for this, since
    // they need a card to act on.
    for (int i = 0; i < 500; ++i) {
      for (auto& r : records())
        if (r["op"] == "post") return;
      ::usleep(10000);
    }
    FAIL() << "no post recorded";
  }
  fs::path dir_;
};

TEST_F(Once, TheCardsOutcomeIsTheOnlyLine) {
  Process p({"--title", "Build", "--action", "open:Open", "--action", "later", "--app-name", "Build",
              "--corner", "bottom-left", "--timeout", "2.5"},
             env(), true);
  wait_posted();
  p.control("action Build 0");  // one-card ids are automatic: this finds no card
  // Silence for 300 ms shows that the unknown id ended nothing; the next command then uses the
  // real one.
  auto got = p.line(std::chrono::milliseconds(300));
  auto recs = records();
  std::string id;
  for (auto& r : recs)
    if (r["op"] == "post") id = r["id"];
  EXPECT_EQ(id, "auto-1");
  EXPECT_FALSE(got);  // "Build" is no card id: nothing happened yet
  p.control("action auto-1 0");
  // Button index 0 is reported by its action id, "open", not by its label. Comparing the whole
  // remaining output proves that no other line was printed.
  EXPECT_EQ(p.rest(), std::vector<std::string>{R"({"event":"action","id":"auto-1","action":"open"})"});
  EXPECT_EQ(p.wait(), 0);
  recs = records();
  // The app name and corner must be recorded before the entry with the card's timeout, so that the
  // card already appears under the right name and in the right place.
  EXPECT_EQ(recs[1]["op"], "configure");
  EXPECT_EQ(recs[1]["app_name"], "Build");
  EXPECT_EQ(recs[2]["op"], "set_options");
  EXPECT_EQ(recs[2]["corner"], "bottom-left");
  EXPECT_EQ(recs[3]["timeout_ms"], 2500);
}

TEST_F(Once, ClickAndTimeoutEndWithZero) {
  for (const char* how : {"click", "expire"}) {
    // A thumbnail that cannot be opened does not stop the card: the error line comes first, the
    // outcome follows, and the status is still 0.
    Process p({"--body", "  only a body  ", "--thumbnail", "/nonexistent.png"}, env(), true);
    wait_posted();
    p.control(std::string(how) + " auto-1");
    auto lines = p.rest();
    ASSERT_EQ(lines.size(), 2u) << how;
    EXPECT_EQ(lines[0], R"({"event":"error","message":"thumbnail: can't open the file","id":"auto-1"})");
    EXPECT_EQ(lines[1], std::string(how) == "click" ? R"({"event":"click","id":"auto-1"})"
                                                    : R"({"event":"dismiss","id":"auto-1","how":"timeout"})");
    EXPECT_EQ(p.wait(), 0);
    // Without this, the second round's wait_posted would find the first round's post and return
    // before the new card exists.
    fs::remove(dir_ / "record.jsonl");
  }
}

// The end of stdin closes the card, reported as "closed" rather than "timeout", and counts as a
// normal end with status 0.
TEST_F(Once, WithParentClosesTheCardWhenStdinEnds) {
  Process p({"--title", "x", "--with-parent"}, env());
  wait_posted();
  p.close_stdin();
  EXPECT_EQ(p.rest(), std::vector<std::string>{R"({"event":"dismiss","id":"auto-1","how":"closed"})"});
  EXPECT_EQ(p.wait(), 0);
}

// Status 1 marks a card that never appeared, apart from 2 for bad arguments and 0 for a card that
// ended.
TEST_F(Once, ACardThatIsNotShownEndsWithOne) {
  Process p({"--title", "x"}, env(true));
  EXPECT_EQ(p.rest(), std::vector<std::string>{
                          R"({"event":"error","message":"not shown: cards are off or the note is empty","id":"auto-1"})"});
  EXPECT_EQ(p.wait(), 1);
}

// The status must not depend on the error line being delivered: writing to a closed stdout can
// fail or raise SIGPIPE, yet the program must still exit by itself with 1.
TEST_F(Once, ACardThatIsNotShownEndsWithOneEvenWhenStdoutIsClosed) {
  Process p({"--title", "x"}, env(true));
  p.close_stdout();
  EXPECT_EQ(p.wait(), 1);
}

}  // namespace
}  // namespace toast::testing
