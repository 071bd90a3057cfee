#include "helper/copies.h"

#include <unistd.h>

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/process.h"
#include "base/utf8.h"
#include "helper/os_error.h"


namespace helper {
namespace {

namespace fs = std::filesystem;

// The marker is two short lines; a larger file is not one of ours.
constexpr std::size_t kMaxMarker = 4096;

// A copy of a file that may be a program, written while no process starts.
void copy_program(const fs::path& from, const fs::path& to, std::error_code& ec) {
  auto writing = base::writing_program();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

std::unexpected<std::string> could_not(const fs::path& folder, const std::error_code& ec) {
  return base::fail("could not copy the helper into {}: {}", folder.string(), os_error(ec));
}

bool marked(const fs::path& folder, const std::string& marker) {
  auto text = base::read_file(folder / ".whole", kMaxMarker);
  return text && *text == marker;
}

}  // namespace

std::string whole_marker(const Shipped& shipped) {
  auto [helper, toast] = shipped.size_pair();
  return fmt::format("ombrel {}\ntostary {}\n", helper, toast);
}

base::Result<fs::path> install_copy(const fs::path& root, const Shipped& shipped) {
  std::string marker = whole_marker(shipped);
  auto [helper_size, toast_size] = shipped.size_pair();
  fs::path bin = root / "bin";
  fs::path a = bin / shipped.folder_name();
  fs::path b = bin / fmt::format("{}-{}-{}", shipped.folder_name(), helper_size, toast_size);
  // The person's alone whatever the umask; one an older version left wider is
  // narrowed, which closes the copies in it too.
  if (auto made = base::make_private_folder(bin); !made)
    return base::fail("could not copy the helper into {}: {}", a.string(), made.error());
  if (marked(a, marker)) return a;
  if (marked(b, marker)) return b;

  // The temporary folder is named after this process, so two copies made by
  // this process at once would share it: they take turns.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  if (marked(a, marker)) return a;
  if (marked(b, marker)) return b;

  fs::path t = bin / fmt::format(".{}.{}", shipped.folder_name(), ::getpid());
  std::error_code ec;
  fs::remove_all(t, ec);
  if (auto made = base::make_private_folder(t); !made)
    return base::fail("could not copy the helper into {}: {}", a.string(), made.error());
  if (fs::is_directory(shipped.helper, ec))
    if (auto copied = copy_tree(shipped.helper, t); !copied)
      return base::fail("could not copy the helper into {}: {}", a.string(), copied.error());
  if (copy_program(shipped.program, t / "ombrel", ec); ec) return could_not(a, ec);
  if (shipped.toast)
    if (copy_program(*shipped.toast, t / "tostary", ec); ec) return could_not(a, ec);
  for (const char* name : {"ombrel", "tostary"}) {
    std::error_code e;
    if (!fs::exists(t / name, e)) continue;
    if (fs::permissions(t / name, fs::perms::owner_all, fs::perm_options::replace, ec); ec)
      return could_not(a, ec);
  }
  if (auto written = base::write_whole(t / ".whole", marker); !written)
    return base::fail("could not copy the helper into {}: {}", a.string(), written.error());

  fs::path to = a;
  if (fs::exists(a, ec)) {
    std::error_code e;
    if (in_use(a) || (fs::remove_all(a, e), e)) to = b;
  }
  if (fs::exists(to, ec))
    if (fs::remove_all(to, ec); ec) return could_not(a, ec);
  if (fs::rename(t, to, ec); ec) return could_not(to, ec);
  return to;
}

base::Status copy_tree(const fs::path& from, const fs::path& to) {
  if (auto made = base::make_private_folder(to); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path target = to / it->path().filename();
    std::error_code e;
    if (it->is_directory(e) && !it->is_symlink(e)) {
      if (auto sub = copy_tree(it->path(), target); !sub) return sub;
      continue;
    }
    copy_program(it->path(), target, e);
    if (e) return base::fail(os_error(e));
  }
  if (ec) return base::fail(os_error(ec));
  return {};
}

bool in_use(const fs::path& folder) {
  // A folder that cannot be checked stays.
  auto status = base::exit_status({"pgrep", "-U", std::to_string(::getuid()), "-f",
                                   base::utf8::sanitize(folder.string())});
  return !status || *status == 0;
}

}  // namespace helper
