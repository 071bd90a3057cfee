/*
 * Checks the list of problems waiting to be handed over, which is kept in memory, mirrored in
 * `app-problems.json` beside the log, and noted in the log too. `add` appends an entry, rewrites
 * the file and calls the callback if there is one; `take` hands the list over and removes the
 * file; `load_waiting` reads the file back to start the next `Waiting` from. The list holds at
 * most 20 entries, and the oldest is dropped first.
 */
#include "app/problems.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A temporary folder, removed with its contents when the test ends, even when a failed ASSERT
// returns from the test early.
struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/app-problems-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path log() const { return path / "ombrel-app.log"; }
  std::string read(const char* name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const char* name, const std::string& text) const {
    std::ofstream(path / name) << text;
  }
};

TEST(Problems, TheFileIsPrivateWhateverTheUmask) {
  // The umask belongs to the whole process, so it is set here and put back at the end. Under 022 a
  // plainly created file would be 0644, which the 0600 checks below would catch.
  const mode_t before = ::umask(022);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  Folder f;
  app::Waiting waiting(f.log(), {});
  waiting.add("what", "here", "the detail", {});
  EXPECT_EQ(mode(f.path / "app-problems.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(f.log()), fs::perms::owner_read | fs::perms::owner_write);
  // One an earlier version left readable by others is made the person's alone.
  fs::permissions(f.path / "app-problems.json", fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::add);
  waiting.add("what", "here", "", {});
  EXPECT_EQ(mode(f.path / "app-problems.json"), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(before);
}

TEST(Problems, TheTwentyFirstDropsTheOldestInMemoryAndInTheFile) {
  Folder f;
  app::Waiting waiting(f.log(), {});
  int announced = 0;
  for (int i = 1; i <= 21; ++i)
    waiting.add("w" + std::to_string(i), "here", "", [&] { ++announced; });
  EXPECT_EQ(announced, 21);
  auto list = waiting.copy();
  // w1 to w21 went in, so w1 is the one dropped, though the callback ran for all 21.
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front()["what"], "w2");
  EXPECT_EQ(list.back()["what"], "w21");
  auto file = nlohmann::json::parse(f.read("app-problems.json"));
  EXPECT_EQ(file.size(), 20u);
  EXPECT_EQ(file[0]["what"], "w2");
}

TEST(Problems, EntryKeysAreInByteOrderAndTextsCutByCharacters) {
  Folder f;
  app::Waiting waiting(f.log(), {});
  std::string long_what;
  for (int i = 0; i < 500; ++i) long_what += "é";
  waiting.add(long_what, "kept", "", nullptr);
  std::string text = f.read("app-problems.json");
  // Searching back from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[{\"detail\":\"\",\"what\":\"", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  auto entry = nlohmann::json::parse(text)[0];
  EXPECT_EQ(entry["what"].get<std::string>().size(), 600u);  // 300 two-byte characters
  EXPECT_EQ(entry["where"], "kept");
  // The log line ends right after what when the detail is empty.
  std::string log = f.read("ombrel-app.log");
  // The cut to 300 characters applies to the file; the log line carries all 500.
  EXPECT_NE(log.find(" problem: kept: " + long_what + "\n"), std::string::npos);
}

TEST(Problems, LoadingKeepsTheFirstTwentyValuesAsTheyAre) {
  Folder f;
  std::string many = "[";
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + std::to_string(i);
  // Line ends, tabs and spaces after the array are accepted; `[1] x` below shows that other
  // trailing text is not.
  f.write("app-problems.json", many + "]\r\n\t ");
  auto loaded = app::load_waiting(f.log());
  ASSERT_EQ(loaded.size(), 20u);
  EXPECT_EQ(loaded[0], 0);
  EXPECT_EQ(loaded[19], 19);

  app::Waiting waiting(f.log(), loaded);
  waiting.add("new", "here", "why", nullptr);
  auto list = waiting.copy();
  // The loaded list, 0 to 19, was already full, so the new entry pushes out 0 and leaves 1 in
  // front.
  EXPECT_EQ(list.front(), 1);
  EXPECT_EQ(list.back()["detail"], "why");

  for (const char* bad : {"", "{}", "[1,2", "[1] x", "\"text\""}) {
    f.write("app-problems.json", bad);
    EXPECT_TRUE(app::load_waiting(f.log()).empty()) << bad;
  }
  f.write("app-problems.json", R"([3,"text"])");
  EXPECT_EQ(nlohmann::json(app::load_waiting(f.log())).dump(), R"([3,"text"])");
}

TEST(Problems, TakingHandsTheListOverAndRemovesTheFile) {
  Folder f;
  app::Waiting waiting(f.log(), {});
  waiting.add("one", "here", "", nullptr);
  auto taken = waiting.take();
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_FALSE(fs::exists(f.path / "app-problems.json"));
  EXPECT_TRUE(waiting.take().empty());
  // A problem recorded after a take is on file again.
  waiting.add("two", "here", "", nullptr);
  EXPECT_EQ(app::load_waiting(f.log()).size(), 1u);
}

}  // namespace
