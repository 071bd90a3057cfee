// Which keeper host keeps shells here: the switch in a program's bytes, the
// cache by modification time, the display form of places and the words when
// there is none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "kept/host.h"
#include "support.h"

namespace {

using namespace kept_test;

// A path inside an app bundle is cut after its last .app folder, so Outer.app/Inner.app/keeper
// keeps both names. Home becomes ~ only where a whole path component ends: /Users/meet/x starts
// with the letters of /Users/me yet stays as it is.
TEST(HostShown, ByTable) {
  const fs::path me = "/Users/me";
  struct Case {
    fs::path path;
    std::optional<fs::path> home;
    std::string shown;
  } cases[] = {
      {"/Users/me/Applications/Term.app/Contents/MacOS/keeper", me, "~/Applications/Term.app"},
      {"/usr/local/bin/keeper", me, "/usr/local/bin/keeper"},
      {"/Users/me", me, "~/"},
      {"/Users/meet/x", me, "/Users/meet/x"},
      {"/Applications/Term.app/Contents/MacOS/keeper", std::nullopt, "/Applications/Term.app"},
      {"/Applications/Outer.app/Inner.app/keeper", std::nullopt, "/Applications/Outer.app/Inner.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(kept::shown(c.path, c.home), c.shown) << c.path;
}

class Host : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    // Copied before setenv runs, which may invalidate the text getenv returned. With HOME unset,
    // old_home keeps its default "/", and that is what TearDown puts back.
    if (const char* h = std::getenv("HOME")) old_home = h;
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", old_home.c_str(), 1);
    KeptTest::TearDown();
  }
  fs::path program() { return root / "home" / ".local/bin/velsar"; }
  std::string old_home = "/";
};

// The first case lacks the switch's last letter. In the third the switch lies 3 MiB into the file
// with 1 MiB of zeros behind it, so a search of only the file's head would miss it.
TEST_F(Host, TheSwitchIsLookedForInTheProgramsBytes) {
  struct Case {
    std::string bytes;
    kept::Verdict verdict;
  } cases[] = {
      {"--keeper-hos", kept::Verdict::NoSwitch},
      {"a --keeper program", kept::Verdict::NoSwitch},
      {std::string(3 << 20, 'x') + "--keeper-host" + std::string(1 << 20, '\0'), kept::Verdict::HasSwitch},
  };
  int second = 0;
  for (const auto& c : cases) {
    spit(program(), c.bytes);
    // Each version of the program gets a modification time of its own.
    timespec times[2] = {{1700000000 + ++second, 0}, {1700000000 + second, 0}};
    // Braces evaluate left to right, so access and modification time both get the raised second:
    // 1700000001 for the first case, 1700000003 for the third. The path stays the same, so an
    // equal time could bring back the cached verdict of the case before.
    ASSERT_EQ(::utimensat(AT_FDCWD, program().c_str(), times, 0), 0);
    auto look = kept::look({root / "missing", program()});
    ASSERT_EQ(look.tried.size(), 2u);
    EXPECT_EQ(look.tried[0].second, kept::Verdict::Missing);
    EXPECT_EQ(look.tried[1].second, c.verdict) << c.bytes.size();
    EXPECT_EQ(look.found.has_value(), c.verdict == kept::Verdict::HasSwitch);
  }
  // Replaced by a newer program without the switch: read again.
  spit(program(), "plain");
  timespec later[2] = {{1800000000, 0}, {1800000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, program().c_str(), later, 0), 0);
  EXPECT_EQ(kept::look({program()}).tried[0].second, kept::Verdict::NoSwitch);
}

// A path in OMBREL_VELSAR_HOST wins even when nothing lies there, and an empty value counts as
// unset. The program under HOME goes before the build's own once it exists with the switch in its
// text.
TEST_F(Host, TheProgramInUseInItsOrder) {
  EXPECT_EQ(kept::host_program(), keeper_host());
  ::setenv("OMBREL_VELSAR_HOST", (root / "not-there").c_str(), 1);
  EXPECT_EQ(kept::host_program(), root / "not-there");
  ::setenv("OMBREL_VELSAR_HOST", "", 1);
  // The build's own keeper host lies in keeper-host/ beside the test's program.
  EXPECT_EQ(kept::host_program(), build_dir() / "bin" / "keeper-host" / "vsl-keeper-host");
  EXPECT_EQ(kept::available(), std::nullopt);
  spit(program(), "#!/bin/sh\nexec vsl-keeper-host --keeper-host \"$@\"\n");
  ::chmod(program().c_str(), 0755);
  EXPECT_EQ(kept::host_program(), program());
  ::setenv("OMBREL_VELSAR_HOST", keeper_host().c_str(), 1);
}

TEST_F(Host, TheNoteNamesTheProgramOnceAndAgainWhenItWent) {
  kept::note_host(*app);
  EXPECT_EQ(slurp(keeper / "host.json"), "{\"program\":\"" + keeper_host().string() + "\"}");
  // This text names no program, yet the next call leaves it alone: the decision does not come from
  // comparing the file's content. Only the file's absence brings the note back.
  spit(keeper / "host.json", "changed by someone");
  kept::note_host(*app);
  EXPECT_EQ(slurp(keeper / "host.json"), "changed by someone");
  fs::remove(keeper / "host.json");
  kept::note_host(*app);
  EXPECT_EQ(slurp(keeper / "host.json"), "{\"program\":\"" + keeper_host().string() + "\"}");
}

}  // namespace
