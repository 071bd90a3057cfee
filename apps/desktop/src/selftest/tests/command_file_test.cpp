// The kept-session step's command file: how its lines are read and split,
// and replays of a file that a runner appends to while the app runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_worlds.h"
#include "selftest/kept_scripts.h"

namespace {

using namespace selftest_test;
namespace fs = std::filesystem;
namespace scripts = selftest::kept_scripts;

// Checks the command file from its text to its effects. The first test covers pure parsing; the
// replays append to a real file in a temporary folder, run one cycle of the step at a time and
// compare what the fake world recorded. A KeptRun lives through each replay, and with it the
// memory of which lines were already carried out, so the order of appends and steps is what these
// tests are about.
TEST(CommandFile, LinesAndTheirParts) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(selftest::command_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(selftest::command_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  // An unfinished last line counts as a line, while a final line feed adds no empty one.
  EXPECT_EQ(selftest::command_lines("a\nwri"), (Lines{"a", "wri"}));
  EXPECT_EQ(selftest::command_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(selftest::command_lines(""), Lines{});

  struct Case {
    const char* line;
    const char *word, *first, *rest;
  };
  // The split is at single spaces: in "write  x" the second space ends an empty first part, so x
  // becomes the rest. Spaces inside the rest stay, as in "ls -l".
  const Case cases[] = {
      {"write 3 ls -l", "write", "3", "ls -l"},
      {"write 3", "write", "3", ""},
      {"done ", "done", "", ""},
      {"write  x", "write", "", "x"},
      {"report one 5", "report", "one", "5"},
      {"close", "close", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto parts = selftest::split_command(c.line);
    EXPECT_EQ(parts.word, c.word) << c.line;
    EXPECT_EQ(parts.first, c.first) << c.line;
    EXPECT_EQ(parts.rest, c.rest) << c.line;
  }
}

struct Replay : ::testing::Test {
  FakeKept world;
  selftest::KeptRun run;
  selftest::Entries entries;
  fs::path dir, file;
  std::uint64_t cycle = 0;

  void SetUp() override {
    ::unsetenv("OMBREL_SELF_TEST_KEPT_COUNT");
    // A process-wide flag that a replay with "done" leaves set, so it is cleared before each test.
    selftest::KEPT_STOP = false;
    std::string tmpl = (fs::temp_directory_path() / "kept-do-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, which is why the template is a mutable string.
    dir = ::mkdtemp(tmpl.data());
    file = dir / "do";
    ::setenv("OMBREL_SELF_TEST_KEPT_DO", file.c_str(), 1);
    world.view = true;
    world.report["owners"] = {{"4", "drawer"}};
  }
  void TearDown() override {
    ::unsetenv("OMBREL_SELF_TEST_KEPT_DO");
    fs::remove_all(dir);
  }
  void append(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next step reads it.
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
  }
  // One cycle of scenario "2", far from every timeline row.
  void step() {
    world.cycle = ++cycle;
    // The first call puts the timeline's base at 1. The second passes 1004, offset 1003, past the
    // rows, so only the command file can act.
    selftest::kept_cycle(world, run, "2", cycle == 1 ? 1 : 1000 + cycle * 2, entries);
  }
  std::vector<std::string> drawer() const {
    std::vector<std::string> out;
    for (const auto& d : world.done)
      if (d.where == "drawer") out.push_back(d.what);
    return out;
  }
};

TEST_F(Replay, CarriageReturnsBeforeLineFeedsAreDropped) {
  append("write 3 ls -l\r\nwrite x echo hi\r\nwrite 3\r\nvelsar +2\r\nclose\r\n");
  step();
  // The carriage return seen here is the one the step adds as the Enter key. An id that is no
  // number becomes 0, and a bare close takes the drawer's session 4.
  EXPECT_EQ(drawer(), (std::vector<std::string>{
                          scripts::write(3, "ls -l\r"), scripts::write(0, "echo hi\r"),
                          scripts::write(3, "\r"), scripts::velsar(2), scripts::close(4)}));
  step();
  EXPECT_EQ(drawer().size(), 5u);  // nothing twice
}

TEST_F(Replay, APartialLastLineRunsAsItStandsAndNotAgainWhenCompleted) {
  append("write 1 ec");
  step();
  // The file now reads "write 1 echo", "write 1 two". One line was already carried out, so work
  // resumes at the second and the completed first is passed over.
  append("ho\nwrite 1 two\n");
  step();
  EXPECT_EQ(drawer(),
            (std::vector<std::string>{scripts::write(1, "ec\r"), scripts::write(1, "two\r")}));
}

TEST_F(Replay, DoneWithASpaceStopsAndTheCloseReportComesOnce) {
  // Commands are matched by case, so "Done" does not stop anything.
  append("Done\n");
  step();
  EXPECT_FALSE(selftest::KEPT_STOP);
  append("done \n");
  step();
  EXPECT_TRUE(selftest::KEPT_STOP);
  EXPECT_EQ(keys(entries), std::vector<std::string>{"keptAfterClose"});
  // Lines after "done" are still carried out; only the close report is not repeated.
  append("write 4 after\n");
  step();
  step();
  EXPECT_EQ(keys(entries), std::vector<std::string>{"keptAfterClose"});
  EXPECT_EQ(drawer(), std::vector<std::string>{scripts::write(4, "after\r")});
}

TEST_F(Replay, AReportWritesItsSnapshotBesideTheCommandFile) {
  append("report one 5\nreport two\n");
  step();
  auto read = [&](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(selftest::snapshot_path(file, "one"), fs::path(file.string() + ".one"));
  const std::string one = read(file.string() + ".one");
  EXPECT_EQ(one,
            json({{"app", world.report}, {"page", {{"tabs", {"one"}}}}, {"screen", "screen of 5"}})
                .dump());
  EXPECT_EQ(one.find('\n'), std::string::npos);
  // A report without an id has a null screen.
  EXPECT_EQ(json::parse(read(file.string() + ".two"))["screen"], nullptr);
  // The tabs are read first, and the page is given time to note them.
  EXPECT_EQ(world.when("drawer", scripts::kTabs).size(), 2u);
  EXPECT_EQ(world.when("pause", "300").size(), 2u);

  // Without a drawer view the page part says so; the snapshot is still written.
  world.view = false;
  append("report three 5\n");
  step();
  EXPECT_EQ(json::parse(read(file.string() + ".three"))["page"], json({{"noView", true}}));
}

TEST_F(Replay, AFileThatShrinksOrGoesIsCarriedOutAgainWhenItIsBack) {
  append("write 1 a\nwrite 1 b\n");
  step();
  fs::remove(file);
  // This cycle must see the file gone. It makes the step forget its two finished lines; otherwise
  // the new single line would count as already done.
  step();
  append("write 1 c\n");
  step();
  EXPECT_EQ(drawer(), (std::vector<std::string>{scripts::write(1, "a\r"), scripts::write(1, "b\r"),
                                                scripts::write(1, "c\r")}));
}

}  // namespace
