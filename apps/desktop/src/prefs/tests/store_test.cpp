// prefs::Store on real files: fall-backs, saves, failed writes and edits from
// many threads at once.
#include "prefs/store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(StoreTest, AMissingOrUnreadableFileReadsAsDefaultsAndIsNotTouched) {
  Store store(file());
  EXPECT_EQ(store.load(), Prefs{});
  EXPECT_FALSE(fs::exists(file()));
  for (const std::string& text : std::vector<std::string>{
           "{not json", "{\"others\":null}", "\xff\xfe", std::string("{\"server\":\"a\"}\0", 15)}) {
    put(text);
    EXPECT_EQ(store.load(), Prefs{});
    EXPECT_EQ(contents(), text);
  }
  // A folder where the file should be.
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(store.load(), Prefs{});
}

TEST_F(StoreTest, SaveMakesTheFolderAndWritesTheExactForm) {
  Store store(file());
  store.save(Prefs{});
  EXPECT_EQ(contents(), write(Prefs{}));
  EXPECT_EQ(contents().back(), '}');
  EXPECT_EQ(folder(), kOnlyTheFile);
}

TEST_F(StoreTest, EditDropsUnknownKeysAndReplacesAnUnreadableFile) {
  Store store(file());
  put(R"({"server":"https://a.example","futureKey":{"x":1},"keepService":true})");
  Prefs p = store.edit([](Prefs& p) { p.ombrels_asked = true; });
  EXPECT_EQ(p.server, "https://a.example");
  EXPECT_TRUE(p.keep_service);
  EXPECT_TRUE(p.ombrels_asked);
  EXPECT_EQ(contents().find("futureKey"), std::string::npos);
  EXPECT_EQ(store.load(), p);

  put("{broken");
  Prefs q = store.edit([](Prefs& p) { p.open_at = "/x"; });
  Prefs expect;
  expect.open_at = "/x";
  EXPECT_EQ(q, expect);
  EXPECT_EQ(contents(), write(expect));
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
