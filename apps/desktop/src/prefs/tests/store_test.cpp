// prefs::Store on real files: fall-backs, unreadable files moved aside,
// saves, failed writes, what cut-short saves left, and edits from many
// threads at once.
#include "prefs/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "base/file.h"

namespace prefs {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("prefs_store_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "app" / "prefs.json"; }
  void put(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string contents() const { return *base::read_file(file(), 1 << 20); }
  // The names in the file's folder, to find temporary files left behind.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The file and the lock file beside it, and no temporary file.
  const std::vector<std::string> kOnlyTheFile{"prefs.json", "prefs.json.lock"};

  fs::path dir_;
};

TEST_F(StoreTest, AMissingFileReadsAsDefaultsAndIsNotMade) {
  Store store(file());
  EXPECT_EQ(store.load(), Prefs{});
  EXPECT_FALSE(fs::exists(file()));
  // A folder where the file should be is no file to move aside.
  fs::create_directories(file());
  EXPECT_EQ(store.load(), Prefs{});
  EXPECT_TRUE(fs::is_directory(file()));
}

// A file that is there but holds no record reads as defaults, and is first
// moved aside whole, each to a name of its own, with the store told once.
TEST_F(StoreTest, AnUnreadableFileIsMovedAsideOnceAndReadsAsDefaults) {
  std::vector<fs::path> told;
  Store store(file(), [&](const fs::path& kept_as) { told.push_back(kept_as); });
  const std::vector<std::string> texts{"{not json", "{\"others\":null}", "\xff\xfe",
                                       std::string("{\"server\":\"a\"}\0", 15),
                                       std::string(Store::kMaxFile + 1, ' ')};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    put(texts[i]);
    EXPECT_EQ(store.load(), Prefs{});
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(store.load(), Prefs{});
    fs::path kept = file().string() + ".unread" + (i == 0 ? "" : "-" + std::to_string(i + 1));
    ASSERT_EQ(told.size(), i + 1);
    EXPECT_EQ(told.back(), kept);
    EXPECT_EQ(*base::read_file(kept, Store::kMaxFile + 1), texts[i]);
  }
}

TEST_F(StoreTest, LoadsFromManyThreadsMoveAnUnreadableFileAsideOnce) {
  put("{\"server\":");
  std::atomic<int> told{0};
  Store store(file(), [&](const fs::path&) { ++told; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] { EXPECT_EQ(store.load(), Prefs{}); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(folder(), (std::vector<std::string>{"prefs.json.lock", "prefs.json.unread"}));
}

// Saves cut short by a killed app leave their temporary files; the first
// load of the next run removes them and keeps everything else.
TEST_F(StoreTest, TheFirstLoadRemovesTemporariesACutShortSaveLeft) {
  put(R"({"server":"https://a.example"})");
  for (const char* name : {".prefs.json.Ab12Cd", ".prefs.json.zzzzzz", ".prefs.json.keep"})
    std::ofstream(file().parent_path() / name) << "{";
  EXPECT_EQ(Store(file()).load().server, "https://a.example");
  EXPECT_EQ(folder(), (std::vector<std::string>{".prefs.json.keep", "prefs.json", "prefs.json.lock"}));
}

TEST_F(StoreTest, SaveMakesTheFolderAndWritesTheExactFormForThePersonOnly) {
  Store store(file());
  const mode_t umask_before = ::umask(0);
  store.save(Prefs{});
  ::umask(umask_before);
  EXPECT_EQ(contents(), write(Prefs{}));
  EXPECT_EQ(contents().back(), '}');
  EXPECT_EQ(folder(), kOnlyTheFile);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The folder, the file and its lock file are the person's alone under any
// umask; ones an earlier version left open to others are narrowed by the
// first load, though it writes nothing.
TEST_F(StoreTest, TheFolderAndItsFilesArePrivateWhateverTheUmask) {
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  for (mode_t umask : {mode_t(000), mode_t(022)}) {
    SCOPED_TRACE(umask);
    const fs::path path = dir_ / ("umask-" + std::to_string(umask)) / "data" / "prefs.json";
    const mode_t before = ::umask(umask);
    Store(path).edit([](Prefs& p) { p.autostart_set = true; });
    ::umask(before);
    EXPECT_EQ(mode(path.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(path.parent_path().parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(path), rw);
    EXPECT_EQ(mode(path.string() + ".lock"), rw);
  }
  put(R"({"server":"https://a.example"})");
  fs::permissions(file().parent_path(), fs::perms::all);
  fs::permissions(file(), rw | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Store(file()).load().server, "https://a.example");
  EXPECT_EQ(mode(file().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(file()), rw);
}

TEST_F(StoreTest, EditDropsUnknownKeysAndMovesAnUnreadableFileAsideFirst) {
  std::vector<fs::path> told;
  Store store(file(), [&](const fs::path& kept_as) { told.push_back(kept_as); });
  put(R"({"server":"https://a.example","futureKey":{"x":1},"keepService":true})");
  Prefs p = store.edit([](Prefs& p) { p.ombrels_asked = true; });
  EXPECT_EQ(p.server, "https://a.example");
  EXPECT_TRUE(p.keep_service);
  EXPECT_TRUE(p.ombrels_asked);
  EXPECT_EQ(contents().find("futureKey"), std::string::npos);
  EXPECT_EQ(store.load(), p);

  EXPECT_TRUE(told.empty());

  // The change lands on the defaults; what the person had is kept aside,
  // a second broken file beside the first.
  Prefs expect;
  expect.open_at = "/x";
  for (const std::string broken : {"{broken", "{\"server\":1}"}) {
    put(broken);
    Prefs q = store.edit([](Prefs& p) { p.open_at = "/x"; });
    EXPECT_EQ(q, expect);
    EXPECT_EQ(contents(), write(expect));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(*base::read_file(told.back(), 1 << 20), broken);
  }
  EXPECT_EQ(told, (std::vector<fs::path>{file().string() + ".unread", file().string() + ".unread-2"}));
  EXPECT_EQ(folder(), (std::vector<std::string>{"prefs.json", "prefs.json.lock", "prefs.json.unread",
                                                "prefs.json.unread-2"}));
}

TEST_F(StoreTest, AnEditThatChangesNothingStillRewritesTheFile) {
  Store store(file());
  put(R"({"server":"https://a.example"})");
  store.edit([](Prefs&) {});
  EXPECT_EQ(contents(), write(*read(R"({"server":"https://a.example"})")));
}

TEST_F(StoreTest, AFailedWriteLeavesThePreviousFile) {
  Store store(file());
  Prefs before;
  before.server = "https://before.example";
  store.save(before);
  std::string old = contents();

  // A child process whose file-size limit is too small for the new file.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit small{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &small);
    Prefs after;
    after.server = "https://after.example";
    store.save(after);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(contents(), old);
  EXPECT_EQ(store.load(), before);
  EXPECT_EQ(folder(), kOnlyTheFile);
}

// A record that cannot be written (here a folder stands where the file
// goes) is kept in the process: loads read it, the failure is told once
// however often saves fail, and the next change that can be written writes
// it whole, earlier changes with it.
TEST_F(StoreTest, ARecordThatCannotBeSavedIsKeptToldOnceAndWrittenAtTheNextChange) {
  std::vector<std::string> failed;
  int again = 0;
  Store store(file(), {},
              Store::Saves{.failed = [&](const std::string& why) { failed.push_back(why); },
                           .again = [&] { ++again; }});
  fs::create_directories(file() / "in the way");
  store.edit([](Prefs& p) { p.server = "https://chosen.example"; });
  EXPECT_FALSE(store.all_saved());
  EXPECT_EQ(store.load().server, "https://chosen.example");
  EXPECT_EQ(Store(file()).load().server, "https://chosen.example");  // every store of the file
  store.edit([](Prefs& p) { p.autostart_set = true; });
  store.save(store.load());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("Could not write")) << failed[0];
  EXPECT_EQ(again, 0);

  fs::remove_all(file());
  store.edit([](Prefs& p) { p.keep_service = true; });
  EXPECT_TRUE(store.all_saved());
  EXPECT_EQ(again, 1);
  Prefs written = *read(contents());
  EXPECT_EQ(written.server, "https://chosen.example");
  EXPECT_TRUE(written.autostart_set);
  EXPECT_TRUE(written.keep_service);

  // A later run of failures is told again.
  fs::remove(file());
  fs::create_directories(file() / "in the way");
  store.edit([](Prefs&) {});
  EXPECT_EQ(failed.size(), 2u);
}

TEST_F(StoreTest, ConcurrentEditsLoseNothing) {
  constexpr int kThreads = 6, kEdits = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      Store store(file());  // a store of its own, as each user of the app holds a copy
      for (int i = 0; i < kEdits; ++i) {
        store.edit([&](Prefs& p) {
          p.others.push_back(
              {"https://s" + std::to_string(t) + "-" + std::to_string(i) + ".example", ""});
        });
        (void)store.load();  // readers between edits see a whole file
      }
    });
  }
  for (auto& th : threads) th.join();
  Prefs p = Store(file()).load();
  EXPECT_EQ(p.others.size(), static_cast<std::size_t>(kThreads * kEdits));
  EXPECT_EQ(folder(), kOnlyTheFile);
}

TEST_F(StoreTest, EditsFromSeveralProcessesLoseNothing) {
  constexpr int kChildren = 3, kEdits = 15;
  auto edits = [this](const std::string& who) {
    Store store(file());
    for (int i = 0; i < kEdits; ++i)
      store.edit([&](Prefs& p) { p.to_forget.push_back({who + std::to_string(i), false}); });
  };
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      edits("child" + std::to_string(c));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  edits("parent");
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Store(file()).load().to_forget.size(),
            static_cast<std::size_t>((kChildren + 1) * kEdits));
  EXPECT_EQ(folder(), kOnlyTheFile);
}

}  // namespace
}  // namespace prefs
