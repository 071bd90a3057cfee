/*
 * Finds the app's home folder and names it by its real path. The zero-argument ombrel_home reads
 * the process environment and hands the values to the two-argument overload, which picks the
 * folder; real_path then resolves links in whatever part of it exists. Nothing here creates a
 * folder.
 */
#include "identity/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/utf8.h"

namespace identity {

std::filesystem::path real_path(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path candidate = path;
  std::vector<fs::path> missing;  // nearest to the candidate first
  for (;;) {
    std::error_code ec;
    if (!candidate.empty() && fs::exists(candidate, ec)) {
      fs::path out = fs::canonical(candidate, ec);
      if (ec) out = candidate;
      for (const auto& name : missing) out /= name;
      return out;
    }
    // A trailing separator names the same entry as the path without it.
    if (!candidate.has_filename() && candidate.has_relative_path()) {
      candidate = candidate.parent_path();
      continue;
    }
    fs::path name = candidate.filename();
    // Going further up is impossible at the start of a relative path, and a missing `..` cannot be
    // appended back as plain text, so the input returns untouched. For `nothing/here`, `here` is
    // set aside, then `nothing` has no parent and the whole input comes back.
    if (name.empty() || name == ".." || !candidate.has_parent_path()) return path;
    missing.insert(missing.begin(), name);
    candidate = candidate.parent_path();
  }
}

std::optional<std::filesystem::path> person_home() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size. The entry's strings
  // lie inside this buffer, so the folder is copied into a path before it goes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

base::Result<std::filesystem::path> ombrel_home(const std::optional<std::string>& ombrel_home_env,
                                                const std::optional<std::filesystem::path>& home) {
  if (ombrel_home_env && !ombrel_home_env->empty() && base::utf8::valid(*ombrel_home_env))
    return real_path(*ombrel_home_env);
  if (home) return real_path(*home) / ".ombrel";
  return base::fail("No home folder for ~/.ombrel.");
}

base::Result<std::filesystem::path> ombrel_home() {
  std::optional<std::string> env;
  if (const char* v = std::getenv("OMBREL_HOME")) env = v;
  return ombrel_home(env, person_home());
}

}  // namespace identity
