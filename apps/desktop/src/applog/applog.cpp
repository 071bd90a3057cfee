#include "applog/applog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/escape.h"
#include "base/file.h"
#include "base/utf8.h"

namespace applog {
namespace {

// One process-wide lock from the size check to the end of the append, so
// lines never interleave and the log is never moved aside twice.
std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string stamp(std::uint64_t seconds) {
  // Civil-from-days in the proleptic Gregorian calendar; the count is unsigned,
  // so truncating division is exact.
  std::uint64_t days = seconds / 86'400, sec_of_day = seconds % 86'400;
  std::uint64_t z = days + 719'468;
  std::uint64_t era = z / 146'097, doe = z % 146'097;
  std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t m = (5 * doy + 2) / 153;
  std::uint64_t day = doy - (153 * m + 2) / 5 + 1;
  std::uint64_t month = doy < 306 ? m + 3 : m - 9;
  std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, sec_of_day / 3'600,
                     sec_of_day % 3'600 / 60, sec_of_day % 60);
}

std::string outside(std::string_view text) { return base::escape_control(text); }

std::filesystem::path older_generation(const std::filesystem::path& log_file) {
  std::filesystem::path older = log_file;
  return older.replace_extension(".log.1");
}

void write(const std::filesystem::path& log_file, std::string_view text, const base::Clock& clock) {
  std::error_code ec;
  // Whatever a caller forgot to escape, the line stays one line.
  std::string line = fmt::format("{} {}\n", stamp(clock.unix_seconds()), base::one_line(text));

  std::lock_guard lock(log_mutex());
  auto size = std::filesystem::file_size(log_file, ec);
  if (!ec && size > kRotateAbove) {
    std::filesystem::rename(log_file, older_generation(log_file), ec);
  }
  // The log tells what the person did and where; it is theirs alone, and so
  // is the folder made for it.
  int fd = base::open_private(log_file, O_APPEND);
  if (fd < 0 && errno == ENOENT && log_file.has_parent_path() &&
      base::make_private_folder(log_file.parent_path()))
    fd = base::open_private(log_file, O_APPEND);
  if (fd < 0) return;
  base::write_all(fd, line);  // a failed write is ignored: the line is lost
  ::close(fd);
}

Sink sink(std::function<std::filesystem::path()> log_file) {
  return [log_file = std::move(log_file)](std::string_view text) {
    write(log_file(), outside(text));
  };
}

void copy_helper_stderr(std::filesystem::path log_file, int fd) {
  char buf[8192];
  std::string line;
  line.reserve(kHelperLineBytes + 1);
  // After a cut the rest of that line is read and dropped up to its newline,
  // so one endless line costs one log line and no more memory than the bound.
  bool dropping = false;
  auto log = [&](std::string_view text, bool cut) {
    write(log_file, "helper stderr: " + outside(text) + (cut ? kCutMark : ""));
  };
  auto end_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log(line, false);
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error that ends the pipe for us
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        if (!dropping) end_line();
        line.clear();
        dropping = false;
      } else if (!dropping) {
        line.push_back(c);
        // The byte past the bound tells a long line from one that ends at
        // it, unless it is a carriage return that may still be its line end.
        if (line.size() > kHelperLineBytes && !(line.size() == kHelperLineBytes + 1 && c == '\r')) {
          log(base::utf8::cut(line, kHelperLineBytes), true);
          line.clear();
          dropping = true;
        }
      }
    }
  }
  if (!dropping && !line.empty()) end_line();
  ::close(fd);
}

}  // namespace applog
