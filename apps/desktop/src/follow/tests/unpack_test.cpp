// Unpacking helper archives: a GNU tar archive becomes a complete copy, the
// same bytes again change nothing, and every refusal leaves no temporary
// folder behind and nothing outside the copy's folder.
#include "follow/unpack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "follow/tests/builds.h"

#include "fixture.h"
#include "follow/copies.h"
#include "follow/limits.h"

namespace follow {
namespace {

using namespace follow::testing;


// Runs unpack on archives built in memory, and once on one made by the system's tar, inside a
// fresh temporary folder per test. A good archive must end as a finished copy under root/bin; a
// bad one must return its exact or leading error text. Most tests start from the entries helper()
// writes, change one thing, unpack, and then call expect_no_leftovers to see that the temporary
// folder is gone and nothing landed beside the root. The limit test also changes the shared limits
// and sets them back at its end.
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder("unpack");
    root_ = dir_ / "root";
    // The bin folder is made up front because expect_no_leftovers lists it, and listing a folder
    // that does not exist would throw.
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The usual helper archive's entries, in a writer the test may add to.
  static TarWriter helper(const std::string& build = kServer,
                          const std::string& system = "linux-x64", bool with_sig = true,
                          bool with_program = true) {
    TarWriter t;
    // The entries come in the order written, and a test may add a second entry of the same name,
    // which then replaces the one from here.
    t.file("helper.json", helper_json(build, system));
    if (with_program) t.file("ombrel", "#!/bin/sh\necho helper\n", 0755);
    t.file("ombrel.code.json", "{}");
    if (with_sig) t.file("ombrel.code.json.sig", "sig");
    return t;
  }
  // Nothing but the folder "bin" and whatever finished copies are left.
  void expect_no_leftovers() {
    // unpack fills a folder named with a leading dot, the copy's name and the process id, and
    // renames it when complete, so a dot name in bin means an unfinished copy was left.
    for (const auto& e : fs::directory_iterator(root_ / "bin"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    // The allowed names are the root and the inputs tests put beside it; anything else came out of
    // an archive.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_TRUE(e.path() == root_ || e.path().filename() == "toast" ||
                  e.path().filename() == "src" || e.path().filename() == "a.tgz")
          << "landed outside: " << e.path();
  }

  fs::path dir_, root_;
};

TEST_F(UnpackTest, AnArchiveOfGnuTarBecomesACompleteCopyAndIsReused) {
  fs::path src = dir_ / "src";
  write_text(src / "helper.json", helper_json(kServer, "linux-x64"));
  write_text(src / "ombrel", "#!/bin/sh\n");
  write_text(src / "ombrel.code.json", "{}");
  write_text(src / "ombrel.code.json.sig", "sig");
  write_text(src / "lib" / "deep" / "data.txt", "kept");
  ::chmod((src / "lib" / "deep" / "data.txt").c_str(), 0640);
  // Packing "." makes tar record names such as "./helper.json" and an entry for "./" itself, so
  // the dropping of "." steps is tried on a real archive too.
  ASSERT_EQ(run(fmt::format("tar -C '{}' -czf '{}' .", src.string(), (dir_ / "a.tgz").string())),
            0);
  std::string archive = read_text(dir_ / "a.tgz");
  write_text(dir_ / "toast", "toast program");

  auto copy = unpack(root_, archive, kServer, dir_ / "toast");
  ASSERT_TRUE(copy) << copy.error();
  std::string name = copy->folder.filename().string();
  // The folder's name is "server-", 7 characters, and the first 16 hex digits of the archive's
  // SHA-256, so the same bytes lead to the same folder.
  ASSERT_EQ(name.size(), 7u + 16u);
  EXPECT_TRUE(name.starts_with("server-"));
  EXPECT_EQ(copy->folder.parent_path(), root_ / "bin");
  EXPECT_EQ(copy->build, kServer);
  std::string marker = read_text(copy->folder / ".whole");
  EXPECT_TRUE(marker.starts_with("server " + name.substr(7))) << marker;
  // The marker holds the full digest: 7 characters of "server ", 64 hex digits and a newline, 72
  // in all. The shortened digest in the folder's name is thus backed by a complete one.
  EXPECT_EQ(marker.size(), 7u + 64u + 1u);
  EXPECT_TRUE(marker.ends_with("\n"));
  EXPECT_EQ(read_text(copy->folder / "lib" / "deep" / "data.txt"), "kept");
  // Only the executable bit is the archive's: 0640 lands 0644.
  EXPECT_EQ(fs::status(copy->folder / "lib" / "deep" / "data.txt").permissions(), fs::perms(0644));
  // The two programs are set to 0700 after extraction, so they do not keep the 0755 or 0644 that
  // other files get.
  EXPECT_EQ(fs::status(copy->folder / "ombrel").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy->folder / "tostary").permissions(), fs::perms::owner_all);
  EXPECT_EQ(read_text(copy->folder / "tostary"), "toast program");
  EXPECT_EQ(copies(root_), std::vector<Copy>{*copy});
  expect_no_leftovers();

  // The same bytes again: the marker matches, nothing is touched.
  write_text(copy->folder / "left-alone", "x");
  // Without a toast program this call would yield a copy lacking tostary if it unpacked; the early
  // return leaves the folder as it is.
  auto again = unpack(root_, archive, kServer, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *copy);
  EXPECT_TRUE(fs::exists(copy->folder / "left-alone"));

  // A marker of another digest, or an unreadable helper.json, is unpacked again.
  write_text(copy->folder / ".whole", "server " + std::string(64, '0') + "\n");
  ASSERT_TRUE(unpack(root_, archive, kServer, std::nullopt));
  // The old folder is removed whole before the new one is renamed into place, so a file the
  // archive does not hold cannot survive.
  EXPECT_FALSE(fs::exists(copy->folder / "left-alone"));
  EXPECT_FALSE(fs::exists(copy->folder / "tostary"));  // no toast this time
  write_text(copy->folder / "left-alone", "x");
  // The marker is right again after the last unpack, so this tries the second condition alone: a
  // matching marker is not enough when the build cannot be read.
  write_text(copy->folder / "helper.json", "{");
  ASSERT_TRUE(unpack(root_, archive, kServer, std::nullopt));
  EXPECT_FALSE(fs::exists(copy->folder / "left-alone"));
  EXPECT_EQ(read_build(copy->folder)->build, kServer);
}

TEST_F(UnpackTest, NamesLandInsideTheCopy) {
  TarWriter t;
  // A leading slash gives an empty first step, which is skipped, so an absolute name lands at the
  // same place below the copy.
  t.file("/helper.json", helper_json(kServer, "linux-x64"));
  t.file("./ombrel", "x", 0755);
  // This name has no steps left once "." is dropped, so the entry is passed over and does not
  // touch the copy's own folder.
  t.add("./", '5', "", 0755);
  t.file(".//ombrel.code.json", "{}");
  t.file("ombrel.code.json.sig", "old");
  t.file("ombrel.code.json.sig", "new");  // a later entry replaces an earlier one
  t.add("locked", '5', "", 0555);         // a folder its files still go into
  t.file("locked/file", "in");
  auto copy = unpack(root_, t.gzip(), kServer, std::nullopt);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(read_text(copy->folder / "ombrel.code.json.sig"), "new");
  EXPECT_EQ(read_text(copy->folder / "locked" / "file"), "in");
  // The recorded 0555 is never applied: the folder is 0700 while it fills and gets 0755 in the
  // last pass, which is why the file after it can be written.
  EXPECT_EQ(fs::status(copy->folder / "locked").permissions(), fs::perms(0755));
  expect_no_leftovers();
}

TEST_F(UnpackTest, Refusals) {
  const std::string kSpecial =
      "the archive holds a link or a special file, which a helper never has.";
  const std::string kOutside = "the archive reaches outside its own folder.";
  // An empty error means the archive must be accepted. The build is what the server is said to
  // name; a case sets its own to get past the comparison of builds and reach the later check of
  // the floor.
  struct Case {
    std::string what;
    std::function<std::string()> archive;
    std::string error;
    std::string build = kServer;
  };
  auto with = [](std::function<void(TarWriter&)> f) {
    // The change is held by value and the archive is built only when the case runs, after the
    // function that took the change has returned.
    return [f] {
      TarWriter t = helper();
      f(t);
      return t.gzip();
    };
  };
  const Case cases[] = {
      {"symlink", with([](TarWriter& t) { t.add("link", '2'); }), kSpecial},
      {"hardlink", with([](TarWriter& t) { t.add("hard", '1'); }), kSpecial},
      {"character device", with([](TarWriter& t) { t.add("tty", '3'); }), kSpecial},
      {"block device", with([](TarWriter& t) { t.add("disk", '4'); }), kSpecial},
      {"fifo", with([](TarWriter& t) { t.add("pipe", '6'); }), kSpecial},
      {"contiguous", with([](TarWriter& t) { t.add("contig", '7', "data"); }), kSpecial},
      {"sparse", with([](TarWriter& t) { t.add("sparse", 'S'); }), kSpecial},
      {"pax global", with([](TarWriter& t) { t.add("global", 'g', "9 a=b\n"); }), kSpecial},
      {"unknown", with([](TarWriter& t) { t.add("what", 'Z'); }), kSpecial},
      {"link named outside", with([](TarWriter& t) { t.add("../link", '2'); }), kSpecial},
      {"parent step", with([](TarWriter& t) { t.file("../x", "out"); }), kOutside},
      {"parent step inside", with([](TarWriter& t) { t.file("a/../../x", "out"); }), kOutside},
      {"parent folder", with([](TarWriter& t) { t.add("..", '5'); }), kOutside},
      {"long name L outside",
       with([](TarWriter& t) { t.long_name(std::string(120, 'a') + "/../../x", '0', "out"); }),
       kOutside},
      {"long name x outside",
       with([](TarWriter& t) { t.pax_path("../" + std::string(120, 'b'), '0', "out"); }), kOutside},
      {"a step longer than a file name",
       with([](TarWriter& t) { t.pax_path("lib/" + std::string(256, 'n'), '0', "x"); }),
       "the archive holds a name too long for a file."},
      {"long link through L", with([](TarWriter& t) { t.long_name(std::string(120, 'c'), '2'); }),
       kSpecial},
      {"absolute helper.json",
       [] {
         TarWriter t = helper();
         // This lands as abs/helper.json, beside the one at the top, so the copy is still
         // accepted. The next case has only the nested one and is refused.
         t.file("/abs/helper.json", helper_json(kServer, "linux-x64"));
         return t.gzip();
       },
       "", kServer},
      {"no helper.json at the top",
       [] {
         TarWriter t;
         t.file("/abs/helper.json", helper_json(kServer, "linux-x64"));
         t.file("ombrel", "x");
         return t.gzip();
       },
       "the archive has no helper.json."},
      {"wrong build", [] { return helper("0.1.2070 (2026-12-08, 1234567)").gzip(); },
       "the signed helper calls itself 0.1.2070 (2026-12-08, 1234567), not the " + kServer +
           " the server names."},
      {"wrong system", [] { return helper(kServer, "macos").gzip(); },
       "the helper is for macos, not this system."},
      {"no system",
       [] {
         TarWriter t = helper();
         // Replaces the usual helper.json with one that names no system. The missing value reads
         // as empty, hence the gap in the expected message.
         t.file("helper.json", R"({"build":")" + kServer + "\"}");
         return t.gzip();
       },
       "the helper is for , not this system."},
      {"below the floor", [] { return helper("0.1.2060 (2026-12-08, abcdef1)").gzip(); },
       "Your server names helper 0.1.2060 (2026-12-08, abcdef1), older than the oldest this app "
       "runs (0.1.2061): the server needs updating.",
       "0.1.2060 (2026-12-08, abcdef1)"},
      {"at the floor", [] { return helper("0.1.2061 (2026-12-08, abcdef1)").gzip(); }, "",
       "0.1.2061 (2026-12-08, abcdef1)"},
      {"no code list signature", [] { return helper(kServer, "linux-x64", false).gzip(); },
       "Your server names helper " + kServer +
           ", which is from before this computer keeps its sign-in behind the gatekeeper: the "
           "server needs updating."},
      {"no program", [] { return helper(kServer, "linux-x64", true, false).gzip(); },
       "the archive has no helper program."},
      {"program is a folder",
       [] {
         TarWriter t = helper(kServer, "linux-x64", true, false);
         // The name exists at the top but as a folder; the check asks for a regular file, so it
         // fails just as a missing program does.
         t.add("ombrel/", '5');
         return t.gzip();
       },
       "the archive has no helper program."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The checks run in a fixed order, and the expected text shows which came first. A link named
    // "../link" is refused for its type, since the type is looked at before the name.
    auto got = unpack(root_, c.archive(), c.build, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
      if (got) fs::remove_all(got->folder);
    } else {
      // A refusal's text is read only after this assertion, because an accepted result holds no
      // error to read.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    expect_no_leftovers();
  }
}

TEST_F(UnpackTest, ANameWithANulChangesNothingAboveTheCopy) {
  // Cut at the NUL, "..\0/x" would name the folder that holds the copy.
  ::chmod((root_ / "bin").c_str(), 0755);
  ::chmod(root_.c_str(), 0750);
  // The lengths are given because a string made from a plain literal would end at the first NUL:
  // "..\0/x" is 5 bytes, but only 2 would arrive.
  for (const std::string& name :
       {std::string("..\0/x", 5), std::string("lib/..\0", 7), std::string("ombrel\0.txt", 11)}) {
    SCOPED_TRACE(name);
    TarWriter t = helper();
    t.pax_path(name, '5');
    auto got = unpack(root_, t.gzip(), kServer, std::nullopt);
    ASSERT_FALSE(got);
    // The reader refuses the name while parsing the header, so extract's own test for a NUL is not
    // reached and no folder is made for the entry.
    EXPECT_EQ(got.error(), "the archive does not read: an extended header's path holds a NUL");
    // The modes were set to 0755 and 0750 beforehand, so a mode applied to the parent by way of
    // ".." would show on the root as a change from 0750.
    EXPECT_EQ(fs::status(root_ / "bin").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(root_).permissions(), fs::perms(0750));
    expect_no_leftovers();
  }
}

TEST_F(UnpackTest, TheUnpackedFilesTogetherStayWithinTheLimit) {
  // The usual entries take a few dozen bytes; the rest is one file.
  TarWriter usual = helper();
  // The size is measured from a real copy and not written down, so the edge cases below stay exact
  // if the usual entries change.
  auto measured = unpack(root_, usual.gzip(), kServer, std::nullopt);
  ASSERT_TRUE(measured) << measured.error();
  std::uint64_t usual_bytes = 0;
  // The marker is left out because unpack writes it after extraction and it does not count towards
  // the limit.
  for (const auto& e : fs::recursive_directory_iterator(measured->folder))
    if (e.is_regular_file() && e.path().filename() != ".whole") usual_bytes += e.file_size();
  fs::remove_all(measured->folder);

  const std::uint64_t limit = 1 << 20;
  // Only the unpacked limit is lowered. The rules are read anew for each unpack, so it holds from
  // the next call on.
  set_limits({.archive = Limits{}.archive, .unpacked = limit});
  struct Case {
    const char* what;
    std::uint64_t filler;  // zeros, a few bytes once compressed
    // The limit itself is allowed. If the usual entries took 100 bytes, the filler would be
    // 1048476: with 1048576 - 100 left it just fits, and one byte more is refused.
    bool ok;
  } cases[] = {{"at the limit", limit - usual_bytes, true},
               {"one byte above", limit - usual_bytes + 1, false},
               {"far above", 64u << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TarWriter t = helper();
    // The filler comes after the usual entries, so their bytes are already counted when its size
    // is compared with what is left.
    t.file("lib/filler", std::string(c.filler, '\0'));
    const std::string archive = t.gzip();
    auto got = unpack(root_, archive, kServer, std::nullopt);
    if (c.ok) {
      EXPECT_TRUE(got) << got.error();
      if (got) fs::remove_all(got->folder);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "the archive unpacks to more than any helper should.");
    }
    expect_no_leftovers();
  }
  // The limits outlive the test, so the defaults are put back for those that run after it.
  set_limits(Limits{});
}

TEST(HelperLimits, SettingsWithDefaults) {
  EXPECT_EQ(limits_from(nullptr, nullptr), Limits{});
  // The first text sets the archive limit, the second the unpacked one.
  EXPECT_EQ(limits_from("1000", "5000"), (Limits{1000, 5000}));
  // Zero and negative numbers fall back to the default for that setting; they do not mean "no
  // limit" or "nothing allowed".
  EXPECT_EQ(limits_from("0", "-1"), Limits{});
  // A number must take up the whole text: "12k" is not read as 12, and an empty setting counts
  // like an unset one.
  EXPECT_EQ(limits_from("12k", ""), Limits{});
  // A number too large for 64 bits gives the default, not a wrapped or capped value.
  EXPECT_EQ(limits_from("99999999999999999999999", nullptr), Limits{});
}

TEST_F(UnpackTest, BytesThatDoNotReadAreRefusedByTheReader) {
  // Three ways to fail: bytes of another format, a gzip stream cut off after 40 bytes, and no
  // bytes at all. The empty archive must fail as unreadable, not pass as one without entries.
  for (std::string bytes :
       {std::string("not gzip at all"), helper().gzip().substr(0, 40), std::string()}) {
    auto got = unpack(root_, bytes, kServer, std::nullopt);
    ASSERT_FALSE(got);
    // Only the start is compared, since what follows is the reader's own description and differs
    // with the input.
    EXPECT_TRUE(got.error().starts_with("the archive does not read: ")) << got.error();
    expect_no_leftovers();
  }
}

}  // namespace
}  // namespace follow
