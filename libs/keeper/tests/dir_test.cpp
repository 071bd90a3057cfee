/*
 * Exercises the keeper folder functions on real files and sockets, with a fresh temporary `root`
 * made before each test and removed after it. The tests put entries there, call the functions, and
 * compare modes, errors and listed ids. Checks that need a second user come last in their tests,
 * because the skip for a user other than root ends the test at that point.
 */
#include "keeper/dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "file_mode.h"

namespace {

namespace fs = std::filesystem;
using namespace vsl_keeper;

// Gives the permission, set-id and sticky bits without the file type. A link shows its own mode,
// and a path that cannot be read gives 0, as the struct starts zeroed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class KeeperDir : public ::testing::Test {
 protected:
  void SetUp() override { root = keeper_test::temp_folder(); }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(KeeperDir, EnsureMakesAPrivateFolderAndLeavesParentsAlone) {
  ::chmod(root.c_str(), 0755);
  fs::path folder = root / "a" / "keeper";
  ASSERT_TRUE(dir::ensure(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root), 0755u);

  ::chmod(folder.c_str(), 0755);
  // 0755 holds the bits 0055 for group and other, which is enough for `ensure` to set 0700.
  ASSERT_TRUE(dir::ensure(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  ::chmod(folder.c_str(), 0500);
  ASSERT_TRUE(dir::ensure(folder));
  EXPECT_EQ(mode_of(folder), 0500u);  // no group or other bits: left as it is
}

// Under umask 000 the folders made on the way are private too, while those
// there before keep their modes and only the keeper folder is narrowed.
TEST_F(KeeperDir, EnsureMakesPrivateFoldersUnderAnyUmask) {
  const support::OpenUmask open_umask;
  ::chmod(root.c_str(), 0755);
  struct Case {
    const char* what;
    const char* before;  // made first, with `before_mode`, or null
    mode_t before_mode;
    std::vector<std::pair<const char*, mode_t>> after;
  };
  const Case cases[] = {
      {"nothing there", nullptr, 0, {{"a", 0700}, {"a/b", 0700}, {"a/b/keeper", 0700}}},
      {"a shared parent", "a", 0755, {{"a", 0755}, {"a/b", 0700}, {"a/b/keeper", 0700}}},
      {"a wide keeper folder", "a/b/keeper", 0777, {{"a/b/keeper", 0700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share `root`, so the tree of the one before has to go first.
    fs::remove_all(root / "a");
    if (c.before) {
      // Only the last folder gets `before_mode`; parents made on the way keep whatever they were
      // created with, so the third case checks the keeper folder alone.
      fs::create_directories(root / c.before);
      ASSERT_EQ(::chmod((root / c.before).c_str(), c.before_mode), 0);
    }
    ASSERT_TRUE(dir::ensure(root / "a" / "b" / "keeper"));
    for (const auto& [folder, want] : c.after) EXPECT_EQ(mode_of(root / folder), want) << folder;
    EXPECT_EQ(mode_of(root), 0755u);
  }
}

TEST_F(KeeperDir, EnsureRefusesLinksFilesAndOtherUsersFolders) {
  fs::create_directory(root / "real");
  ::chmod((root / "real").c_str(), 0755);
  fs::create_directory_symlink(root / "real", root / "link");
  std::ofstream(root / "file") << "x";
  // Both names exist, so `ensure` makes nothing; its open then fails on each, as O_NOFOLLOW with
  // O_DIRECTORY takes neither a link nor a file.
  for (const char* name : {"link", "file"}) {
    auto got = dir::ensure(root / name);
    ASSERT_FALSE(got) << name;
    if (std::string(name) == "link") {
      EXPECT_EQ(got.error().category, Category::PermissionDenied);
      EXPECT_EQ(got.error().text,
                "keeper: " + (root / name).string() + " is not a folder of this user's");
    }
  }
  EXPECT_EQ(mode_of(root / "real"), 0755u);  // the link's target was not touched
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  fs::create_directory(root / "theirs");
  // Root can open this folder, so the refusal comes from the comparison of owners and not from a
  // failed open.
  ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
  auto got = dir::ensure(root / "theirs");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "keeper: " + (root / "theirs").string() + " is not a folder of this user's");
}

TEST_F(KeeperDir, EnsureKeepsEverySocketPathShortEnough) {
  // Pads one name with 'k' until the path has exactly `bytes` bytes, which must be more than
  // `root` and its slash take.
  auto folder_of = [&](std::size_t bytes) {
    std::string p = root.string() + "/";
    return fs::path(p + std::string(bytes - p.size(), 'k'));
  };
  // "/4294967295.sock" adds 16 bytes, so 87 gives 103, the longest path allowed, and 88 gives 104.
  ASSERT_TRUE(dir::ensure(folder_of(87)));
  fs::path too_long = folder_of(88);
  auto got = dir::ensure(too_long);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().category, Category::InvalidInput);
  std::string longest = too_long.string() + "/4294967295.sock";
  EXPECT_EQ(longest.size(), 104u);
  EXPECT_EQ(got.error().text, "keeper: socket path too long: " + longest);
}

TEST_F(KeeperDir, ListTakesOnlyNamesASocketPathCanReach) {
  // 4294967296 has ten digits and fails on its range, one past the largest id; 99999999999 has
  // eleven and fails on its length before a digit is read.
  for (const char* name :
       {"12.sock", "3.sock", "+5.sock", "007.sock", "0.sock", "x.sock", ".sock", "4294967296.sock",
        "4294967295.sock", "12.log", "12.sock.tmp", "99999999999.sock", "1 .sock", "\xff.sock"})
    std::ofstream(root / name) << "";
  fs::create_directory(root / "8.sock");  // the kind is not checked
  EXPECT_EQ(dir::list(root), (std::vector<std::uint32_t>{0, 3, 8, 12, 4294967295u}));
  for (std::uint32_t id : dir::list(root)) EXPECT_TRUE(dir::has(root, id)) << id;
  EXPECT_TRUE(dir::list(root / "missing").empty());
}

TEST_F(KeeperDir, SockPathAndHas) {
  EXPECT_EQ(dir::sock_path("/k", 42), "/k/42.sock");
  EXPECT_EQ(dir::sock_path("rel", 4294967295u), "rel/4294967295.sock");
  EXPECT_FALSE(dir::has(root, 9));
  fs::create_symlink(root / "gone", root / "9.sock");
  EXPECT_TRUE(dir::has(root, 9));  // a dangling link counts by itself
}

TEST_F(KeeperDir, PeerIsMeOnlyForThisUsersPeers) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(dir::peer_is_me(sv[0]));
  ::close(sv[0]);
  ::close(sv[1]);
  // The option cannot be read from a bad descriptor, and that counts as not this user.
  EXPECT_FALSE(dir::peer_is_me(-1));

  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ::chmod(root.c_str(), 0777);
  fs::path sock = root / "1.sock";
  int listener = keeper_test::listen_at(sock);
  ASSERT_GE(listener, 0);
  ::chmod(sock.c_str(), 0777);
  pid_t kid = ::fork();
  if (kid == 0) {
    // Must come before the connect, which fixes the credentials that the accepting side reads.
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The read below returns once the parent closes its end, so the child stays connected during
    // the check.
    char c;
    (void)::read(fd, &c, 1);
    ::_exit(0);
  }
  int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(dir::peer_is_me(conn));
  ::close(conn);
  int status = 0;
  ::waitpid(kid, &status, 0);
  // 2 means the child's setuid failed, 3 its connect.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(listener);
}

}  // namespace
