#include "applog/applog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"

namespace fs = std::filesystem;

namespace {

class AppLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "applog-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    log_ = dir_ / "logs" / "ombrel-app.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_, log_;
  base::ManualClock clock_{base::Clock::Wall(std::chrono::seconds(951'782'400))};
};

TEST(Stamp, CivilDatesInUtc) {
  struct Case {
    std::uint64_t seconds;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {4'107'542'399, "2100-02-28T23:59:59Z"},
      {4'107'542'400, "2100-03-01T00:00:00Z"},
      {1'797'379'199, "2026-12-15T23:59:59Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(applog::stamp(c.seconds), c.want) << c.seconds;
}

TEST_F(AppLog, FirstWriteCreatesFolderAndFile) {
  applog::write(log_, "quit: the windows are away", clock_);
  clock_.advance(std::chrono::seconds(61));
  applog::write(log_, "second\n", clock_);
  EXPECT_EQ(read(log_),
            "2000-02-29T00:00:00Z quit: the windows are away\n"
            "2000-02-29T00:01:01Z second\\n\n");
}

// The log and the folders made for it are the person's alone under any
// umask, and a log an earlier version left readable by others is made
// theirs alone at the next line.
TEST_F(AppLog, TheLogIsPrivateWhateverTheUmask) {
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  for (mode_t umask : {mode_t(000), mode_t(022)}) {
    SCOPED_TRACE(umask);
    const fs::path log = dir_ / ("umask-" + std::to_string(umask)) / "state" / "ombrel-app.log";
    const mode_t before = ::umask(umask);
    applog::write(log, "first", clock_);
    ::umask(before);
    EXPECT_EQ(mode(log), rw);
    EXPECT_EQ(mode(log.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(log.parent_path().parent_path()), fs::perms::owner_all);
  }

  const fs::path older = dir_ / "older" / "ombrel-app.log";
  fs::create_directories(older.parent_path());
  std::ofstream(older) << "an older line\n";
  fs::permissions(older, rw | fs::perms::group_read | fs::perms::others_read);
  applog::write(older, "next", clock_);
  EXPECT_EQ(mode(older), rw);
}

// Text its caller forgot to escape cannot forge a line: the log keeps one
// line per write.
TEST_F(AppLog, EveryWriteIsOneLine) {
  applog::write(log_, "update: the server runs 0.1.30\n2000-02-29T00:00:00Z forged\r\x1b[2K",
                clock_);
  applog::write(log_, "helper: " + applog::outside("said \\n and\nmore"), clock_);
  EXPECT_EQ(read(log_),
            "2000-02-29T00:00:00Z update: the server runs 0.1.30\\n2000-02-29T00:00:00Z forged"
            "\\r\\x1b[2K\n"
            "2000-02-29T00:00:00Z helper: said \\\\n and\\nmore\n");
}

TEST_F(AppLog, SystemClockStampsTheLineWithNow) {
  applog::write(log_, "now");
  EXPECT_TRUE(std::regex_match(read(log_), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ now\n)")));
}

TEST_F(AppLog, MovesAsideOnlyAboveOneMebibyte) {
  fs::create_directories(log_.parent_path());
  fs::path older = dir_ / "logs" / "ombrel-app.log.1";
  ASSERT_TRUE(base::write_whole(older, "oldest"));
  ASSERT_TRUE(base::write_whole(log_, std::string(applog::kRotateAbove, 'x')));
  applog::write(log_, "kept", clock_);  // exactly 1 MiB: appended, not moved
  EXPECT_EQ(fs::file_size(log_), applog::kRotateAbove + 26);
  EXPECT_EQ(read(older), "oldest");
  applog::write(log_, "fresh", clock_);  // now above: moved, replacing the older one
  EXPECT_EQ(read(log_), "2000-02-29T00:00:00Z fresh\n");
  EXPECT_EQ(fs::file_size(older), applog::kRotateAbove + 26);
}

TEST_F(AppLog, ConcurrentWritersNeverMixLinesOrRotateTwice) {
  fs::create_directories(log_.parent_path());
  ASSERT_TRUE(base::write_whole(log_, std::string(applog::kRotateAbove - 100, 'x') + "\n"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) applog::write(log_, "t" + std::to_string(t) + " " + std::string(50, 'a' + t), clock_);
    });
  for (auto& t : threads) t.join();
  std::string all = read(dir_ / "logs" / "ombrel-app.log.1") + read(log_);
  std::istringstream lines(all);
  std::string line;
  int count = 0;
  std::regex shape(R"(2000-02-29T00:00:00Z t(\d) ([a-h])\2{49})");
  while (std::getline(lines, line)) {
    if (line.starts_with("xxx")) continue;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, 1600);
  EXPECT_LT(fs::file_size(log_), 1600u * 80);  // one rotation, right after the first line passed the limit
}

TEST_F(AppLog, UnwritablePlaceIsIgnored) {
  ASSERT_TRUE(base::write_whole(dir_ / "file", "x"));
  applog::write(dir_ / "file" / "sub" / "ombrel-app.log", "lost", clock_);
  EXPECT_EQ(read(dir_ / "file"), "x");
}

TEST_F(AppLog, SinkEscapesOutsideTextSoItCannotForgeALine) {
  auto sink = applog::sink([&] { return log_; });
  sink("huddle link: bad\n2000-01-01T00:00:00Z forged");
  std::string text = read(log_);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find("bad\\n2000-01-01T00:00:00Z forged"), std::string::npos);
}

TEST_F(AppLog, HelperStderrCopierLogsEachLineUntilEndOfFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread copier(applog::copy_helper_stderr, log_, fds[0]);
  std::string out = "first line\nsecond \x1b[31mred\r\nno newline at end";
  ASSERT_EQ(::write(fds[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  ::close(fds[1]);
  copier.join();
  std::string text = read(log_);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(21));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "helper stderr: first line");
  EXPECT_EQ(lines[1], "helper stderr: second \\x1b[31mred");
  EXPECT_EQ(lines[2], "helper stderr: no newline at end");
}

}  // namespace
