// The shared switch file: where it lies, how its line reads, and writing it
// whole through a temporary file beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "caffeine/controller.h"

namespace vsl_caffeine {

namespace {

namespace fs = std::filesystem;

// Where earlier versions kept the switch, after the other system's custom.
constexpr const char* kOldFolders[] = {"Library", "Application Support", "vsl-caffeine"};

// Takes a switch an earlier version left under ~/Library to `to`, once: when
// `to` exists already the old one is stale and only removed. The folders it
// lay in go too, as far as they are empty.
void move_old_switch(const fs::path& home, const fs::path& to) {
  fs::path folder = home;
  for (const char* step : kOldFolders) folder /= step;
  const fs::path old = folder / "switch";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(old, ec))) return;
  if (!fs::exists(fs::symlink_status(to, ec))) {
    (void)base::make_private_folder(to.parent_path());
    fs::rename(old, to, ec);
    // Another file system: copied, then the old one goes.
    if (ec && fs::copy_file(old, to, ec)) fs::remove(old, ec);
  } else {
    fs::remove(old, ec);
  }
  for (std::size_t i = 0; i < std::size(kOldFolders); ++i, folder = folder.parent_path())
    if (!fs::remove(folder, ec)) break;  // not empty, or not there
}

}  // namespace

std::optional<fs::path> shared_switch_path() {
  const char* home = std::getenv("HOME");
  const char* data = std::getenv("XDG_DATA_HOME");
  const bool own_data = data && *data == '/';
  if (!own_data && (!home || !*home)) return std::nullopt;
  const fs::path folder = own_data ? fs::path(data) : fs::path(home) / ".local" / "share";
  fs::path path = folder / "vsl-caffeine" / "switch";
  if (home && *home) move_old_switch(home, path);
  return path;
}

std::optional<std::string> read_switch(const fs::path& path, std::size_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= max) {
    std::string text(max + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got += static_cast<std::size_t>(n);
      if (n == 0 || got == text.size()) {
        // More than `max` bytes (a file that grew since it was looked at) is refused too.
        if (got <= max) out = text.substr(0, got);
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // overflow
  return n;
}

std::optional<SwitchLine> parse_switch(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string first, second;
  if (!(words >> first)) return std::nullopt;
  if (first == "off") return SwitchLine{.on = false};
  if (first != "on") return std::nullopt;
  if (!(words >> second)) return SwitchLine{.on = true};
  auto ms = whole_number(second);
  if (!ms) return std::nullopt;
  // Deadlines beyond what the clocks can count are kept at their far end.
  constexpr auto far = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 2);
  return SwitchLine{.on = true,
                    .deadline = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, far)))};
}

void Caffeine::write_switch(bool on, std::optional<base::Clock::Wall> deadline, State& state) {
  using namespace std::chrono;
  std::string text;
  if (!on)
    text = "off\n";
  else if (!deadline)
    text = "on\n";
  else
    text = fmt::format(
        "on {}\n",
        std::max<std::int64_t>(0, duration_cast<milliseconds>(deadline->time_since_epoch()).count()));

  std::lock_guard lock(shared_->last_mu);
  const auto& path = shared_->path;
  auto failed = [&](const std::string& why) {
    state.error = fmt::format("shared switch {}: {}", path.string(), why);
  };
  // The person's alone whatever the umask, and narrowed when an older
  // version left it wider.
  if (auto made = base::make_private_folder(path.parent_path()); !made) return failed(made.error());
  // Written whole (a temporary file beside it moved over it), so a follower
  // never reads half a line; a move that fails is tried six times in all.
  for (int attempt = 1;; ++attempt) {
    auto written = base::write_whole(path, text);
    if (written) break;
    if (attempt == 6) return failed(written.error());
    std::this_thread::sleep_for(20ms);
  }
  shared_->last = text;
  ++shared_->writes;
}

}  // namespace vsl_caffeine
