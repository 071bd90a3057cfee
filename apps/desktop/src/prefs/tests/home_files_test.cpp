// A server home's machine.json and config.json, and the two questions asked
// of the preferences together with a home.
#include "prefs/home_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "identity/homes.h"
#include "prefs/prefs.h"

namespace prefs {
namespace {

namespace fs = std::filesystem;

// Gives each test a home of its own under the temporary directory, named after the process id and
// the test, so tests running side by side share no files.
class HomeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("prefs_home_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
            ".ombrel";
    // The parent folder belongs to this test alone, so removing it takes home_ and everything the
    // test put around it; an earlier run with the same process id may have left one.
    fs::remove_all(home_.parent_path());
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_.parent_path()); }
  void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  fs::path home_;
};

TEST_F(HomeFilesTest, ReadComputer) {
  // The fresh home holds no machine.json yet, and a missing file reads as no computer.
  EXPECT_EQ(read_computer(home_), std::nullopt);
  struct Row {
    const char* text;
    std::optional<Computer> expect;
  };
  // The record may be an object, whose unknown keys are skipped, or a list by position. An empty
  // machine, a missing or null name, a repeated key, a wrong type, a byte that is not UTF-8 and
  // trailing text each refuse the whole file.
  const Row rows[] = {
      {R"({"machine":"m-1","name":"Desk","other":[1]})", Computer{"m-1", "Desk"}},
      {R"(["m-2","Lap"])", Computer{"m-2", "Lap"}},
      {R"({"machine":"","name":"Desk"})", std::nullopt},
      {R"({"machine":"m"})", std::nullopt},
      {R"({"machine":"m","name":null})", std::nullopt},
      {R"({"machine":"m","name":"a","name":"b"})", std::nullopt},
      {R"({"machine":7,"name":"a"})", std::nullopt},
      {"{\"machine\":\"m\",\"name\":\"\xff\"}", std::nullopt},
      {R"({"machine":"m","name":"a"} trailing)", std::nullopt},
  };
  for (const auto& r : rows) {
    // Opening the stream truncates the file, so no row sees the text of the one before.
    put(home_ / "machine.json", r.text);
    EXPECT_EQ(read_computer(home_), r.expect) << r.text;
  }
}

TEST_F(HomeFilesTest, HelperWebOrigin) {
  EXPECT_EQ(helper_web_origin(home_), std::nullopt);
  struct Row {
    const char* text;
    std::optional<std::string> expect;
  };
  const Row rows[] = {
      {R"({"webUrl":"my-box:8080"})", "http://my-box:8080"},
      {R"({"webUrl":"https://Home.example/app/start?x=1","port":3})", "https://home.example"},
      {R"(["https://a.example:443"])", "https://a.example"},
      {R"({"webUrl":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"webUrl":"ftp://a.example"})", std::nullopt},
      {R"({"webUrl":"http://u:p@a.example"})", std::nullopt},
      {R"({"webUrl":"   "})", std::nullopt},
      {R"({"webUrl":5})", std::nullopt},
      {R"({"webUrl":"a","webUrl":"b"})", std::nullopt},
  };
  for (const auto& r : rows) {
    put(home_ / "config.json", r.text);
    EXPECT_EQ(helper_web_origin(home_), r.expect) << r.text;
  }
}

// Changes one condition at a time on the same record, so the order of the steps matters.
TEST_F(HomeFilesTest, FirstHeldBeside) {
  Prefs p;
  p.first_beside = true;
  EXPECT_FALSE(p.first_held_beside(home_));  // no server recorded
  p.server = "https://b.example";
  EXPECT_TRUE(p.first_held_beside(home_));  // no file needed
  p.first_beside = false;
  EXPECT_FALSE(p.first_held_beside(home_));  // not among the others
  p.others = {{"https://b.example", "B"}};
  EXPECT_FALSE(p.first_held_beside(home_));  // its home has no machine.json
  fs::path beside = identity::home_for(home_, "https://b.example");
  fs::create_directories(beside / "machine.json");
  EXPECT_FALSE(p.first_held_beside(home_));  // a folder is no regular file
  // The folder has to go first, or put could not open a file of that name.
  fs::remove(beside / "machine.json");
  // The text is no JSON on purpose: the file's presence counts here, not its contents.
  put(beside / "machine.json", "anything");
  EXPECT_TRUE(p.first_held_beside(home_));
  p.others = {{"https://B.example", "B"}};
  EXPECT_FALSE(p.first_held_beside(home_));  // origins compare byte for byte
}

// The answer is yes while the record names this origin as its server and holds no sign of use;
// each copy below adds one thing to that record.
TEST_F(HomeFilesTest, CameByMistake) {
  const std::string origin = "https://hosted.example";
  Prefs p;
  EXPECT_FALSE(p.came_by_mistake(origin, home_));
  p.server = origin;
  EXPECT_TRUE(p.came_by_mistake(origin, home_));
  EXPECT_FALSE(p.came_by_mistake("https://other.example", home_));

  Prefs with_other = p;
  with_other.others = {{"https://x.example", ""}};
  Prefs with_account = p;
  with_account.account = account::Account{};
  Prefs with_orgs = p;
  // An empty list is enough: the origin's key being present counts, not the organisations under
  // it.
  with_orgs.seen_orgs[origin] = {};
  Prefs orgs_elsewhere = p;
  orgs_elsewhere.seen_orgs["https://x.example"] = {{"1", "n"}};
  EXPECT_FALSE(with_other.came_by_mistake(origin, home_));
  EXPECT_FALSE(with_account.came_by_mistake(origin, home_));
  EXPECT_FALSE(with_orgs.came_by_mistake(origin, home_));
  EXPECT_TRUE(orgs_elsewhere.came_by_mistake(origin, home_));

  // With an empty machine the file reads as no computer, as in ReadComputer, so it does not change
  // the answer; the complete one below does.
  put(home_ / "machine.json", R"({"machine":"","name":"n"})");
  EXPECT_TRUE(p.came_by_mistake(origin, home_));
  put(home_ / "machine.json", R"({"machine":"m","name":"n"})");
  EXPECT_FALSE(p.came_by_mistake(origin, home_));
}

}  // namespace
}  // namespace prefs
