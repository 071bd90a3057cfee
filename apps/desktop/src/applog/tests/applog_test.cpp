#include "applog/applog.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// The helper's standard error through a pipe, as `send` writes it, and the
// texts of the lines it made, without their stamps.
class HelperStderr : public AppLog {
 protected:
  std::vector<std::string> copy(const std::function<void(int)>& send) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread copier(applog::copy_helper_stderr, log_, fds[0]);
    send(fds[1]);
    ::close(fds[1]);
    copier.join();
    return lines();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read(log_));
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(21));
    return out;
  }
  static void put(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // One byte a write, each read by the copier before the next is sent.
  static void trickle(int fd, std::string_view bytes) {
    for (char c : bytes) {
      put(fd, std::string_view(&c, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static std::string logged(std::string_view text) { return "helper stderr: " + std::string(text); }
  static std::string cut(std::string_view text) { return logged(text) + applog::kCutMark; }
};

TEST_F(HelperStderr, CopiesEachLineUntilEndOfFile) {
  auto got = copy([](int fd) { put(fd, "first line\nsecond \x1b[31mred\r\nno newline at end"); });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "helper stderr: first line");
  EXPECT_EQ(got[1], "helper stderr: second \\x1b[31mred");
  EXPECT_EQ(got[2], "helper stderr: no newline at end");
}

// A line is kept whole up to the bound and cut past it, with the rest dropped
// up to its newline; the next line is whole again, whether the bytes come in
// one write or one at a time around the bound.
TEST_F(HelperStderr, LongLinesAreCutAtTheBoundAndTheirRestDropped) {
  const std::size_t limit = applog::kHelperLineBytes;
  const std::string a(limit - 1, 'a'), b(limit, 'b'), c(limit + 1, 'c');
  // "é" (2 bytes) across the bound: the cut leaves the whole character out.
  const std::string wide = std::string(limit - 1, 'w') + "\xc3\xa9" + "tail";
  const std::string mb(1 << 20, 'm');
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::string> want;
  } cases[] = {
      {"limit - 1", a + "\nnext\n", {logged(a), logged("next")}},
      {"limit", b + "\nnext\n", {logged(b), logged("next")}},
      {"limit with CR LF", b + "\r\nnext\n", {logged(b), logged("next")}},
      {"limit + 1", c + "\nnext\n", {cut(c.substr(0, limit)), logged("next")}},
      {"limit, CR and more", b + "\rx\nnext\n", {cut(b), logged("next")}},
      {"a character across the bound",
       wide + "\nnext\n",
       {cut(wide.substr(0, limit - 1)), logged("next")}},
      {"1 MiB", mb + "\nnext\n", {cut(mb.substr(0, limit)), logged("next")}},
      {"limit + 1 at end of file", c, {cut(c.substr(0, limit))}},
      {"limit at end of file", b, {logged(b)}},
  };
  for (const auto& k : cases) {
    for (bool slow : {false, true}) {
      fs::remove(log_);
      auto got = copy([&](int fd) {
        if (!slow) return put(fd, k.sent);
        // A slow sender: the bytes around the bound, one at a time.
        const std::size_t from = limit - 3, to = std::min(k.sent.size(), limit + 4);
        put(fd, k.sent.substr(0, from));
        trickle(fd, k.sent.substr(from, to - from));
        put(fd, k.sent.substr(to));
      });
      ASSERT_EQ(got.size(), k.want.size()) << k.name << (slow ? ", slow" : "");
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], k.want[i]) << k.name << (slow ? ", slow" : "") << ", line " << i;
    }
  }
}

std::size_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("VmRSS:")) return std::stoul(l.substr(6)) * 1024;
  return 0;
}

// A helper that writes one line forever: it is logged once, cut, as soon as
// it passes the bound, and the copier's memory stays put however much follows.
TEST_F(HelperStderr, AnEndlessLineIsLoggedOnceAndHeldToTheBound) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread copier(applog::copy_helper_stderr, log_, fds[0]);
  const std::string block(1 << 20, 'e');
  put(fds[1], block);
  for (int i = 0; i < 200 && lines().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t before = rss_bytes();
  for (int i = 0; i < 256; ++i) put(fds[1], block);  // a quarter of a GiB, no newline
  const std::size_t after = rss_bytes();
  EXPECT_LT(after, before + (16u << 20)) << "the copier holds what it drops";
  EXPECT_EQ(lines(), std::vector<std::string>{cut(block.substr(0, applog::kHelperLineBytes))});
  put(fds[1], "\nafter\n");
  ::close(fds[1]);
  copier.join();
  EXPECT_EQ(lines(), (std::vector<std::string>{cut(block.substr(0, applog::kHelperLineBytes)),
                                               logged("after")}));
}

}  // namespace
