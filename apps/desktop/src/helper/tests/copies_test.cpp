// The shipped helper of a bundle folder and its copies under `bin`.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include <fmt/format.h>

#include "helper/copies.h"
#include "support.h"
#include "file_mode.h"

namespace {

using namespace helper_test;

// Checks how a bundle is described and then turned into a folder under `bin` that the helper can
// run from. Each test of the fixture gets its own Place with a toast program and a stamped helper
// folder; find() describes the files as they are at that moment, and install_copy() makes or
// reuses a copy from that description. A test that changes the bundle must therefore call find()
// again before it installs. The `.whole` marker with the two program sizes decides between reuse
// and a new copy.
struct CopiesTest : ::testing::Test {
  Place place;
  fs::path resources = place.root / "resources";

  void SetUp() override {
    write_text(place.bundle / "tostary", "toast program");
    write_text(resources / "helper" / "helper.json",
               R"j({"build":"2.0.1 (2026-11-02, 9f8e7d6c5b)"})j");
    write_text(resources / "helper" / "lib" / "part.js", "export {}");
  }
  helper::Shipped find() {
    auto s = helper::Shipped::find_in(place.bundle, resources, "1.4.0");
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning Shipped
    // cannot do.
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
};

TEST_F(CopiesTest, FindReadsTheBundle) {
  auto s = find();
  EXPECT_EQ(s.program, place.bundle / "ombrel");
  EXPECT_EQ(s.toast, place.bundle / "tostary");
  EXPECT_EQ(s.helper, resources / "helper");
  EXPECT_EQ(s.build, "2.0.1 (2026-11-02, 9f8e7d6c5b)");
  EXPECT_EQ(s.version, "1.4.0");
  EXPECT_TRUE(s.app_build.starts_with("1.4.0 (")) << s.app_build;
  // The app's version comes first, not the 2.0.1 of the stamp, then the first seven characters of
  // the stamp's commit.
  EXPECT_EQ(s.folder_name(), "1.4.0-9f8e7d6");
  // The second size is the toast program's: "toast program" is 13 bytes.
  EXPECT_EQ(s.size_pair(), std::make_pair(fs::file_size(fake_helper()), std::uint64_t(13)));

  // Without a helper folder among the resources, the one beside the programs
  // counts, though it does not exist; a stamp without a commit names no commit.
  auto bare = helper::Shipped::find_in(place.bundle, place.root / "none", "1.4.0");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->helper, place.bundle / "helper");
  EXPECT_EQ(bare->build, std::nullopt);
  EXPECT_EQ(bare->folder_name(), "1.4.0");
  write_text(resources / "helper" / "helper.json", R"j({"build":"2.0.1 (2026-11-02)"})j");
  EXPECT_EQ(find().folder_name(), "1.4.0");
  // Text that is no JSON, a build that is not a text, and a JSON value that is not an object each
  // leave the build unset; finding the bundle still succeeds.
  for (const char* broken : {"not json", R"({"build":7})", "[]"}) {
    write_text(resources / "helper" / "helper.json", broken);
    EXPECT_EQ(find().build, std::nullopt) << broken;
  }

  // Comes last, as the finds above need the program: without it there is no description at all,
  // only an error naming the path.
  fs::remove(place.bundle / "ombrel");
  auto missing = helper::Shipped::find_in(place.bundle, resources, "1.4.0");
  EXPECT_EQ(missing.error(),
            "the helper is missing from the app (" + (place.bundle / "ombrel").string() + ")");
}

TEST_F(CopiesTest, ACopyIsMadeWholeOnceAndReused) {
  auto s = find();
  auto copy = helper::install_copy(place.home, s);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, place.home / "bin" / "1.4.0-9f8e7d6");
  auto marker = fmt::format("ombrel {}\ntostary 13\n", fs::file_size(fake_helper()));
  EXPECT_EQ(read_text(*copy / ".whole"), marker);
  EXPECT_EQ(read_text(*copy / "tostary"), "toast program");
  EXPECT_EQ(read_text(*copy / "lib" / "part.js"), "export {}");
  EXPECT_TRUE(fs::exists(*copy / "helper.json"));
  for (const char* program : {"ombrel", "tostary"})
    EXPECT_EQ(fs::status(*copy / program).permissions(), fs::perms::owner_all) << program;
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(place.home / "bin")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"1.4.0-9f8e7d6"}) << "no temporary folder is left";

  // Reused as it is: a file put into it stays.
  write_text(*copy / "mine", "");
  EXPECT_EQ(helper::install_copy(place.home, s), *copy);
  EXPECT_TRUE(fs::exists(*copy / "mine"));
  // Made again when its marker is missing.
  fs::remove(*copy / ".whole");
  // The folder keeps its name but is filled anew, so the file added above is gone.
  EXPECT_EQ(helper::install_copy(place.home, s), *copy);
  EXPECT_FALSE(fs::exists(*copy / "mine"));
}

// Whatever the umask, the copies' folders are the person's alone, and a `bin`
// an older version made wider is narrowed, also when its copy is reused.
TEST_F(CopiesTest, TheCopiesFoldersArePrivateUnderAnyUmask) {
  const support::OpenUmask open_umask;
  struct Case {
    const char* what;
    bool home;        // the home folder is there
    mode_t bin;       // the mode of a `bin` there before, or 0 for none
    bool copy_there;  // the copy is there already and is reused
  };
  for (const Case& c :
       {Case{"nothing there", false, 0, false}, Case{"a home, no bin", true, 0, false},
        Case{"a private bin", true, 0700, false}, Case{"a wide bin", true, 0777, false},
        Case{"a wide bin with the copy", true, 0777, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(place.home);
    if (c.home) fs::create_directory(place.home);
    if (c.bin) {
      if (c.copy_there) {
        // Installed first, so that the `bin` widened below already holds a whole copy and the next
        // install takes the reuse path.
        ASSERT_TRUE(helper::install_copy(place.home, find()));
      }
      fs::create_directories(place.home / "bin");
      // The mode is set by chmod because the one given at creation is cut by the umask.
      ASSERT_EQ(::chmod((place.home / "bin").c_str(), c.bin), 0);
    }
    auto copy = helper::install_copy(place.home, find());
    ASSERT_TRUE(copy) << copy.error();
    const fs::path folders[] = {place.home, place.home / "bin", *copy, *copy / "lib"};
    for (const fs::path& folder : folders) {
      // A home that was there before is left out of the check; one that install_copy made itself
      // must be 0700 like the folders below it.
      if (folder != place.home || !c.home) {
        EXPECT_EQ(support::mode_of(folder), 0700u) << folder;
      }
    }
  }
}

TEST_F(CopiesTest, ACopyWithoutToastIsRemadeWhenTheBundleGainsOne) {
  fs::remove(place.bundle / "tostary");
  // With the resources gone there is no stamp, so the folder name is the bare version, and no
  // helper files join the program in the copy.
  fs::remove_all(resources);
  auto s = find();
  auto copy = helper::install_copy(place.home, s);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, place.home / "bin" / "1.4.0");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(*copy)) names.push_back(e.path().filename());
  // A directory is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".whole", "ombrel"}));
  EXPECT_TRUE(read_text(*copy / ".whole").ends_with("\ntostary 0\n"));

  // The version and so the folder name stay the same. Only the toast size tells the copies apart:
  // the marker says 0, the bundle now has 5 bytes, so the copy is made again in place.
  write_text(place.bundle / "tostary", "toast");
  auto again = helper::install_copy(place.home, find());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *copy);
  EXPECT_TRUE(read_text(*copy / ".whole").ends_with("\ntostary 5\n"));
}

TEST_F(CopiesTest, ACopyInUseKeepsItsFolderAndTheNewOneTakesTheSecondName) {
  auto s = find();
  auto copy = helper::install_copy(place.home, s);
  ASSERT_TRUE(copy);
  // The fake helper runs from the copy, as the keeper runs it.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  pid_t pid = ::fork();
  // The child reads its input from the pipe and closes its own writing end; left open, that end
  // would keep the input from ever ending, and the waitpid below would hang.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    auto program = (*copy / "ombrel").string();
    ::execl(program.c_str(), program.c_str(), "run", "--app", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  // fork returns before the child has reached execl, and until then the child still runs the
  // test's own program, not the copy's.
  ASSERT_TRUE(eventually([&] { return helper::in_use(*copy); }));

  write_text(place.bundle / "tostary", "a changed toast program");
  auto changed = find();
  auto second = helper::install_copy(place.home, changed);
  ASSERT_TRUE(second) << second.error();
  // The second name is the first with both program sizes added; "a changed toast program" is 23
  // bytes.
  EXPECT_EQ(*second,
            place.home / "bin" / fmt::format("1.4.0-9f8e7d6-{}-23", fs::file_size(fake_helper())));
  EXPECT_EQ(read_text(*copy / "tostary"), "toast program") << "the running copy is left alone";
  // The first folder is still in use and still has the old sizes, so the second one is found whole
  // and reused.
  EXPECT_EQ(helper::install_copy(place.home, changed), *second);

  ::close(in[1]);  // the fake ends with its input
  ::waitpid(pid, nullptr, 0);
  // Checked only after waitpid, when the process is surely gone.
  EXPECT_FALSE(helper::in_use(*copy));
}

TEST_F(CopiesTest, CopyTreeCopiesWhatLinksPointTo) {
  auto from = place.root / "tree", to = place.root / "copied";
  write_text(from / "a" / "b" / "c.txt", "deep");
  fs::create_symlink(from / "a" / "b" / "c.txt", from / "link.txt");
  ASSERT_TRUE(helper::copy_tree(from, to));
  EXPECT_EQ(read_text(to / "a" / "b" / "c.txt"), "deep");
  EXPECT_FALSE(fs::is_symlink(to / "link.txt"));
  EXPECT_EQ(read_text(to / "link.txt"), "deep");
  // Added after the first copy, since one link that leads nowhere makes the whole copy_tree call
  // fail.
  fs::create_symlink(place.root / "nowhere", from / "dangling");
  EXPECT_FALSE(helper::copy_tree(from, place.root / "again"));
}

TEST_F(CopiesTest, ACopyThatCannotBeMadeSaysWhere) {
  write_text(place.home / "bin", "a file where the folder should be");
  auto copy = helper::install_copy(place.home, find());
  ASSERT_FALSE(copy);
  // The error names the folder the copy was meant for, followed by a reason that is not pinned
  // here.
  EXPECT_TRUE(copy.error().starts_with("could not copy the helper into " +
                                       (place.home / "bin" / "1.4.0-9f8e7d6").string() + ": "))
      << copy.error();
}

// Goes through no entry, a folder of that name and then a file; an empty file is enough, as its
// content plays no part.
TEST(Gatekeeper, OnlyAFileCounts) {
  Place place;
  EXPECT_EQ(helper::gatekeeper_in(place.bundle), std::nullopt);
  fs::create_directory(place.bundle / "ombrel-key");
  EXPECT_EQ(helper::gatekeeper_in(place.bundle), std::nullopt);
  fs::remove(place.bundle / "ombrel-key");
  write_text(place.bundle / "ombrel-key", "");
  EXPECT_EQ(helper::gatekeeper_in(place.bundle), place.bundle / "ombrel-key");
  EXPECT_EQ(helper::exe_name("ombrel"), "ombrel");
}

}  // namespace
