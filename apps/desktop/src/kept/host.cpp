/*
 * Searches for a program that can host kept shells, puts a failed search into words and notes the
 * chosen program in `host.json`. `look` walks a list of places and remembers for each path whether
 * the file holds the switch, so `host_program`, `available` and `velsar_program` can repeat the
 * search without rereading unchanged files. `available` and `note_host` start from the choice
 * `host_program` makes, while `velsar_program` never falls back to the resource or helper folders.
 * The scan results and the last program noted are process-wide, each behind its own mutex.
 */
#include "kept/host.h"

#include <cctype>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "base/file.h"
#include "base/json.h"
#include "base/utf8.h"
#include "helper/shipped.h"
#include "kept/folder.h"
#include "keeper/dir.h"
#include "kept/folder.h"
#include "kept/neighbours.h"

namespace kept {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSwitch = "--keeper-host";

struct Seen {
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
  bool has_switch = false;
};
struct Known {
  std::mutex mu;
  std::map<fs::path, Seen> seen;
};
Known& known() {
  static Known k;
  return k;
}

struct Written {
  std::mutex mu;
  std::optional<fs::path> path;
};
Written& written() {
  static Written w;
  return w;
}

std::optional<fs::path> home_folder() {
  if (auto h = own_env("HOME"); h && !h->empty()) return fs::path(*h);
  return std::nullopt;
}

// Searches the raw bytes for the switch, so a candidate is never started to find out. A file that
// cannot be read counts as having no switch.
bool file_has_switch(const fs::path& path) {
  auto bytes = base::read_file(path, std::size_t(1) << 31);
  return bytes && bytes->find(kSwitch) != std::string::npos;
}

bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string text_of(const fs::path& p) {
  return base::utf8::sanitize(p.string());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::vector<fs::path> here_places() {
  std::vector<fs::path> places{"/Applications/velsar.app/Contents/MacOS/velsar"};
  if (auto home = home_folder()) {
    places.push_back(*home / "Applications/velsar.app/Contents/MacOS/velsar");
    places.push_back(*home / ".local/bin/velsar");
  }
  places.push_back("/usr/bin/velsar");
  return places;
}

Look look(const std::vector<fs::path>& places) {
  Look out;
  for (const auto& place : places) {
    struct stat st {};
    // `stat` follows symbolic links, so a link to a regular file is accepted; a folder or a
    // dangling link counts as missing.
    if (::stat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      out.tried.emplace_back(place, Verdict::Missing);
      continue;
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> mtime =
        std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::optional<bool> has;
    {
      std::lock_guard lock(known().mu);
      auto it = known().seen.find(place);
      if (it != known().seen.end() && it->second.mtime == mtime) has = it->second.has_switch;
    }
    // The file is read with the lock released, so a slow read does not hold up other callers. Two
    // threads may then read the same program, and the later one overwrites the entry.
    if (!has) {
      has = file_has_switch(place);
      std::lock_guard lock(known().mu);
      known().seen[place] = Seen{mtime, *has};
    }
    out.tried.emplace_back(place, *has ? Verdict::HasSwitch : Verdict::NoSwitch);
    if (*has) {
      out.found = place;
      break;
    }
  }
  return out;
}

// The environment value wins and is returned without a check that the file exists; the two shipped
// copies must be regular files to be taken.
std::optional<fs::path> host_program() {
  if (auto set = own_env("OMBREL_VELSAR_HOST"); set && !set->empty()) return fs::path(*set);
  if (auto found = look(here_places()).found) return found;
  if (auto resources = neighbours().resources)
    if (auto p = *resources / "keeper-host" / "vsl-keeper-host"; regular(p)) return p;
  if (auto own = helper::own_folder())
    if (auto p = *own / "keeper-host" / "vsl-keeper-host"; regular(p)) return p;
  return std::nullopt;
}

std::optional<std::string> available() {
  if (host_program()) return std::nullopt;
  auto result = look(here_places());
  auto home = home_folder();
  std::vector<std::string> no_switch, missing;
  for (const auto& [place, verdict] : result.tried)
    (verdict == Verdict::Missing ? missing : no_switch).push_back(shown(place, home));
  if (result.tried.empty()) return "Terminals need Velsar, and there is no place to look for it here.";
  if (!no_switch.empty()) {
    std::string words = "Velsar at " + joined(no_switch) +
                        " has no shell keeper (0.12.9 or newer has it).";
    if (!missing.empty()) words += " None in " + joined(missing) + ".";
    return words;
  }
  return "No Velsar found for terminals in " + joined(missing) + ".";
}

// With home `/home/u`, `/home/u/Applications/velsar.app/Contents/MacOS/velsar` is first cut to the
// `.app` folder and then shown as `~/Applications/velsar.app`.
std::string shown(const fs::path& path, const std::optional<fs::path>& home) {
  fs::path taken = path;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      taken = p;
      break;
    }
    if (p == p.parent_path()) break;
  }
  if (home) {
    auto h = home->begin();
    auto t = taken.begin();
    // Whole path components are compared, not characters, so home `/home/u` does not match
    // `/home/u2/velsar`.
    for (; h != home->end() && t != taken.end() && *h == *t; ++h, ++t) {
    }
    if (h == home->end()) {
      fs::path rest;
      for (; t != taken.end(); ++t) rest /= *t;
      return "~/" + text_of(rest);
    }
  }
  return text_of(taken);
}

void note_host(const app::App& app) {
  auto program = host_program();
  if (!program) return;
  auto folder = keeper_folder(app);
  if (!vsl_keeper::dir::ensure(folder)) return;
  {
    std::lock_guard lock(written().mu);
    if (written().path && written().path->compare(*program) == 0 && regular(folder / "host.json"))
      return;
  }
  // The text goes to a temporary file in the same folder and is renamed over the note, so a reader
  // finds the old note or the new one, not half of one.
  auto tmp = folder / ("host.json.tmp" + std::to_string(::getpid()));
  std::string text = base::compact(nlohmann::json{{"program", text_of(*program)}});
  std::error_code ec;
  bool ok = base::write_whole(tmp, text).has_value();
  if (ok) fs::rename(tmp, folder / "host.json", ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    return;
  }
  // Remembered only after the rename succeeded; after a failure the next call tries again.
  std::lock_guard lock(written().mu);
  written().path = *program;
}

std::optional<std::filesystem::path> velsar_program() {
  if (auto named = own_env("OMBREL_VELSAR_HOST"); named && !named->empty()) {
    // The stem is compared in lower case and without its extension, so `/opt/VSL-Keeper-Host.bin`
    // also counts as the plain host and the installed places are searched instead.
    std::string stem = std::filesystem::path(*named).stem().string();
    for (auto& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem != "vsl-keeper-host") return std::filesystem::path(*named);
  }
  return look(here_places()).found;
}

}  // namespace kept
