#include "follow/unpack.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "base/file.h"
#include "follow/limits.h"
#include "follow/tar.h"
#include "follow/words.h"
#include "platform/security/digest.h"
#include "stamp/stamp.h"

namespace follow {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxMarker = 4096;

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return security::hex(digest);
}

std::string errno_text() {
  return std::strerror(errno);
}

// The entry's name as a relative path inside the copy: the root and "."
// steps dropped; none for an empty name; an error for a ".." step and for a
// name the file system cannot hold (a NUL, which the system's calls would
// take as its end, or a step longer than a file name may be).
base::Result<std::optional<fs::path>> inside_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return base::fail("the archive holds a name with a NUL in it.");
  fs::path out;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return base::fail("the archive reaches outside its own folder.");
    if (part.size() > NAME_MAX) return base::fail("the archive holds a name too long for a file.");
    out /= std::string(part);
  }
  if (out.empty()) return std::optional<fs::path>{};
  return std::optional<fs::path>(std::move(out));
}

// Steps on the temporary folder whose failures remove it.
base::Result<Copy> fill(const fs::path& temp, std::string_view archive, std::string_view build,
                        const std::optional<fs::path>& toast, const std::string& whole_text) {
  if (auto ok = extract(archive, temp, helper_rules()); !ok) return std::unexpected(ok.error());
  auto facts = read_build(temp);
  if (!facts) return base::fail("the archive has no helper.json.");
  if (facts->build != build)
    return base::fail("the signed helper calls itself {}, not the {} the server names.",
                      facts->build, build);
  if (facts->system != kSystem)
    return base::fail("the helper is for {}, not this system.", facts->system);
  if (auto count = stamp::count_of(build); count && *count < kFloor)
    return base::fail(floor_words(build, kFloor));
  if (!gatekeeper_ready(temp, facts->system))
    return base::fail(
        "Your server names helper {}, which is from before {} keeps its sign-in behind the "
        "gatekeeper: the server needs updating.",
        build, kComputer);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(temp / "ombrel", ec)))
    return base::fail("the archive has no helper program.");
  if (toast && fs::is_regular_file(*toast, ec)) {
    fs::remove_all(temp / "tostary", ec);
    auto writing = base::writing_program();
    fs::copy_file(*toast, temp / "tostary", ec);
    writing.unlock();
    if (ec) return base::fail("could not copy tostary: {}", ec.message());
  }
  for (const char* program : {"ombrel", "tostary"}) {
    fs::path p = temp / program;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    fs::permissions(p, fs::perms::owner_all, ec);
    if (ec) return base::fail(ec.message());
  }
  if (auto ok = base::write_whole(temp / ".whole", whole_text, 0644); !ok)
    return std::unexpected(ok.error());
  return Copy{{}, facts->build};
}

}  // namespace

// Removes a tree even where the archive recorded folders without write
// permission for their owner.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p, ec))) return;
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(p, ec);
}

namespace {

// Sets the mode of the folder `rel` inside `dest`, reached step by step
// without following a link, so that no name can make it reach outside.
base::Status set_folder_mode(const fs::path& dest, const fs::path& rel, std::uint32_t mode) {
  int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (const auto& step : rel) {
    if (fd < 0) break;
    const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  const bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
  const std::string why = ok ? "" : errno_text();
  if (fd >= 0) ::close(fd);
  if (!ok) return base::fail("could not unpack: {}: {}", (dest / rel).string(), why);
  return {};
}
}  // namespace

// Writes every entry of the archive below `dest`; folder modes are applied
// last. Files are 0755 or 0644 by the archive's executable bit, folders 0755.
ExtractRules helper_rules() {
  return {limits().unpacked, "the archive unpacks to more than any helper should.",
          "the archive holds a link or a special file, which a helper never has."};
}

base::Status extract(std::string_view archive, const fs::path& dest, const ExtractRules& rules) {
  tar::Reader reader(archive);
  const std::uint64_t most = rules.most_bytes;
  std::uint64_t unpacked = 0;
  for (;;) {
    auto next = reader.next();
    if (!next) return base::fail("the archive does not read: {}", next.error());
    if (!*next) break;
    const tar::Entry& e = **next;
    if (!e.file() && !e.directory()) return base::fail(rules.not_plain);
    auto rel = inside_name(e.name);
    if (!rel) return std::unexpected(rel.error());
    if (!*rel) continue;
    fs::path target = dest / **rel;
    // Only the owner's executable bit is taken from the archive: a file it
    // records writable by others must not land so.
    const std::uint32_t mode = e.directory() || (e.mode & 0100) ? 0755 : 0644;
    // Folders are the person's alone while they fill, whatever the umask,
    // and take their mode at the end.
    if (auto made = base::make_private_folder(target.parent_path()); !made)
      return base::fail("could not unpack: {}", made.error());
    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    bool is_dir = fs::is_directory(st);
    if (e.directory()) {
      if (fs::exists(st) && !is_dir) fs::remove(target, ec);
      if (!is_dir && ::mkdir(target.c_str(), 0700) != 0)
        return base::fail("could not unpack: {}: {}", target.string(), errno_text());
      continue;
    }
    // A few compressed bytes can stand for any number of unpacked ones.
    if (e.size > most - unpacked) return base::fail(rules.too_large);
    unpacked += e.size;
    if (fs::exists(st)) remove_tree(target);
    // Any file may be a program: no process starts while it is open.
    auto writing = base::writing_program();
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail("could not unpack: {}: {}", target.string(), errno_text());
    std::string write_error;
    auto written = reader.read_data([&](std::string_view piece) -> base::Status {
      if (base::write_all(fd, piece)) return {};
      write_error = fmt::format("could not unpack: {}: {}", target.string(), errno_text());
      return base::fail(write_error);
    });
    struct timespec times[2] = {{0, UTIME_OMIT}, {e.mtime, 0}};
    bool ok = written && ::fchmod(fd, mode) == 0 && ::futimens(fd, times) == 0;
    std::string why = ok ? "" : errno_text();
    ::close(fd);
    writing.unlock();
    if (!written) {
      if (!write_error.empty()) return base::fail(write_error);
      return base::fail("the archive does not read: {}", written.error());
    }
    if (!ok) return base::fail("could not unpack: {}: {}", target.string(), why);
  }
  // Folders the archive names and those made for its files alike, and the
  // copy's own folder: made under the umask, they are given their mode here.
  std::vector<fs::path> folders{fs::path()};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      folders.push_back(fs::relative(it->path(), dest));
  if (ec) return base::fail("could not unpack: {}", ec.message());
  for (const auto& folder : folders)
    if (auto ok = set_folder_mode(dest, folder, 0755); !ok) return ok;
  return {};
}

base::Result<Copy> unpack(const fs::path& root, std::string_view archive, std::string_view build,
                          const std::optional<fs::path>& toast) {
  std::string digest = sha256_hex(archive);
  std::string name = fmt::format("{}{}", kCopyPrefix, digest.substr(0, 16));
  fs::path bin = root / "bin";
  fs::path dest = bin / name;
  std::string whole_text = fmt::format("server {}\n", digest);

  if (auto marker = base::read_file(dest / ".whole", kMaxMarker); marker && *marker == whole_text)
    if (auto facts = read_build(dest)) return Copy{dest, facts->build};

  fs::path temp = bin / fmt::format(".{}.{}", name, ::getpid());
  remove_tree(temp);
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec || ::mkdir(temp.c_str(), 0700) != 0)
    return base::fail("could not make {}: {}", temp.string(), ec ? ec.message() : errno_text());

  auto copy = fill(temp, archive, build, toast, whole_text);
  if (!copy) {
    remove_tree(temp);
    return copy;
  }
  if (fs::exists(fs::symlink_status(dest, ec))) {
    fs::remove_all(dest, ec);
    if (ec) return base::fail("could not replace {}: {}", dest.string(), ec.message());
  }
  fs::rename(temp, dest, ec);
  if (ec) return base::fail("could not put the helper in {}: {}", dest.string(), ec.message());
  copy->folder = dest;
  return copy;
}

}  // namespace follow
