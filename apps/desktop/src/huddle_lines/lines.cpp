/*
 * Keeps the lines of a huddle in an append-only file and reads a person's own lines back. A page's
 * line goes through the origin check to `keep`, which numbers it and appends it under one
 * process-wide lock; a line that was new is then forwarded over the huddle link. Duplicates and
 * numbers come from a register in memory, filled from the file the first time `keep` needs it.
 * Reading back does not use the register: it goes through the file again, since the register holds
 * no text.
 */
#include "huddle_lines/lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/file.h"
#include "base/json.h"
#include "base/utf8.h"
#include "bridge/guards.h"
#include "huddle_key/home.h"
#include "huddle_link/commands.h"
#include "huddle_link/link.h"

namespace huddle_lines {
namespace {

using json = nlohmann::json;

// What `keep` has to remember of one file: the (speaker, seq) pairs already in it and the highest
// number given out. The next line gets `last_n` + 1.
struct KeptFile {
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::uint64_t last_n = 0;
};

// The kept-lines register: entries are made on the first line kept for a
// file in this run and never removed.
std::mutex register_mu;
// Callers hold `register_mu` for as long as they use the map or an entry in it. The full path is
// the key, so the same huddle under two homes has two entries.
std::map<std::filesystem::path, KeptFile>& kept_files() {
  static std::map<std::filesystem::path, KeptFile> files;
  return files;
}

// The code points of well-formed UTF-8 (invalid bytes count as one each).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow: 110xxxxx one, 1110xxxx two, 11110xxx three.
    // Anything else stands alone.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    // The mask keeps the lead byte's payload bits. For C3 A9, `extra` is 1 and the mask 0x1F,
    // leaving 3; the next byte adds 0x29, so the result is (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    std::size_t j = 1;
    // Also stops at the end of the text, so a sequence cut short is not read past its last byte.
    // `j` starts at 1, so the outer loop moves on each time.
    for (; j <= static_cast<std::size_t>(extra) && i + j < text.size(); ++j)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    out.push_back(cp);
    i += j;
  }
  return out;
}

// The code points Unicode counts as white space, so a text of full-width blanks (U+3000) is as
// empty as one of plain blanks. Zero-width characters are not among them.
bool space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// True for an empty text too, which is how `keep` refuses one.
bool only_space(std::string_view text) {
  for (char32_t c : code_points(text))
    if (!space(c)) return false;
  return true;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, while
// blank lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Reads `errno`, so call it before anything else, such as `close`, can change the value.
std::string why() { return std::strerror(errno); }

}  // namespace

std::optional<Kept> read_kept(std::string_view text) {
  auto parsed = base::parse_json(base::trim_space(text), "A huddle line");
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  // A missing key or a value that is not an unsigned whole number gives none, so {"n":9} without
  // "at" is not a kept line.
  auto whole = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j.find(key);
    if (it == j.end() || !huddle_link::unsigned_whole(*it)) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto n = whole("n");
  auto at = whole("at");
  if (!n || !at) return std::nullopt;
  Kept kept{*n, *at, {}};
  // The reader throws on a missing key or a wrong type. Turning that into none lets callers pass
  // over one damaged line and still use the rest of the file.
  try {
    from_json(j, kept.line);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return kept;
}


nlohmann::ordered_json kept_json(const Kept& kept) {
  const Line& l = kept.line;
  // The ordered type writes keys in the order they are set here, which fixes the layout of a line
  // in the file.
  nlohmann::ordered_json out;
  out["n"] = kept.n;
  out["at"] = kept.at;
  out["speaker"] = l.speaker;
  out["name"] = l.name;
  out["own"] = l.own;
  out["seq"] = l.seq;
  out["startMs"] = l.start_ms;
  out["endMs"] = l.end_ms;
  out["text"] = l.text;
  if (l.recovered) out["recovered"] = true;
  // "saidAt" is written for recovered lines alone. For the others `own_lines` falls back to "at",
  // the time of keeping.
  if (l.recovered && l.said_at) out["saidAt"] = *l.said_at;
  if (l.typed) out["typed"] = true;
  return out;
}

base::Result<std::filesystem::path> file_of(const std::filesystem::path& home, const std::string& huddle) {
  // The check comes before the id becomes part of a path, so a text that is not an identifier
  // never names a file.
  if (!huddle_link::is_identifier(huddle)) return base::fail(kNotAHuddle);
  return home / "huddles" / (huddle + ".jsonl");
}

base::Result<std::optional<std::uint64_t>> keep(const std::filesystem::path& home,
                                                const std::string& huddle, const Line& line,
                                                std::uint64_t now_ms) {
  // All checks on the line and the huddle come before the lock, so a refused line touches neither
  // the register nor the disk.
  if (!huddle_link::is_identifier(line.speaker)) return base::fail(kNotAPerson);
  // Lengths count code points, not bytes: 2,000 two-byte characters pass. Equal start and end
  // times are allowed.
  if (only_space(line.text) || code_points(line.text).size() > 2000 ||
      code_points(line.name).size() > 200 || line.seq == 0 || line.start_ms > line.end_ms)
    return base::fail(kNotALine);
  auto file = file_of(home, huddle);
  if (!file) return std::unexpected(file.error());

  // Held from the lookup to the end of the write. Otherwise two callers could both find a pair
  // missing, or both take the same number.
  std::lock_guard lock(register_mu);
  auto& files = kept_files();
  auto entry = files.find(*file);
  if (entry == files.end()) {
    KeptFile loaded;
    std::ifstream in(*file, std::ios::binary);
    std::stringstream bytes;
    if (in) bytes << in.rdbuf();
    std::string text = in ? bytes.str() : std::string();
    if (!base::utf8::valid(text)) text.clear();
    for (auto l : lines_of(text)) {
      if (base::trim_space(l).empty()) continue;
      // Every non-blank line counts one, readable or not, and a readable "n" can raise the count.
      // Lines numbered 1, 2 and 7 count 1, 2, then 3 raised to 7, so the next number is 8.
      ++loaded.last_n;
      if (auto k = read_kept(l)) {
        loaded.last_n = std::max(loaded.last_n, k->n);
        loaded.seen.emplace(k->line.speaker, k->line.seq);
      }
    }
    entry = files.emplace(*file, std::move(loaded)).first;
  }
  KeptFile& kept_file = entry->second;
  // The text is not compared: the same speaker and seq with other words is still a repeat. That is
  // none, not an error.
  if (kept_file.seen.contains({line.speaker, line.seq})) return std::nullopt;

  Kept kept{kept_file.last_n + 1, now_ms, line};
  // Line and newline form one string, so they are appended together.
  const std::string written = base::compact(kept_json(kept)) + "\n";
  const auto folder = file->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail("The line could not be kept: {}", ec.message());
  (void)::chmod(folder.c_str(), 0700);
  int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("The line could not be kept: {}", why());
  bool ok = base::write_all(fd, written);
  // The reason is taken before `close`, which may set `errno` itself. A failing `close` counts as
  // a failed write too.
  std::string error = ok ? "" : why();
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = why();
  }
  if (!ok) return base::fail("The line could not be kept: {}", error);
  // The register changes only after the write and the close succeeded. After a failure the pair is
  // still unknown, so the same line can be tried again and gets the same number.
  kept_file.last_n = kept.n;
  kept_file.seen.emplace(line.speaker, line.seq);
  return kept.n;
}

base::Result<nlohmann::ordered_json> own_lines(const std::filesystem::path& home,
                                               const std::string& huddle, const std::string& person) {
  if (!huddle_link::is_identifier(person)) return base::fail(kNotAPerson);
  auto file = file_of(home, huddle);
  if (!file) return std::unexpected(file.error());
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file means that nothing was kept yet, which is an empty list and not a failure.
    if (errno == ENOENT) return nlohmann::ordered_json::array();
    return base::fail("The huddle's lines could not be read: {}", why());
  }
  std::string bytes;
  for (;;) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = why();
      ::close(fd);
      return base::fail("The huddle's lines could not be read: {}", error);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<Kept> mine;
  // The text needs a name of its own, as the views from `lines_of` point into it during the loop.
  const std::string text = base::utf8::sanitize(bytes);
  for (auto l : lines_of(text))
    if (auto k = read_kept(l); k && k->line.own && k->line.speaker == person) mine.push_back(std::move(*k));
  // Stability matters: lines with equal "seq" stay in file order, so the `unique` step below keeps
  // the one written first.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const Kept& a, const Kept& b) { return a.line.seq < b.line.seq; });
  mine.erase(std::unique(mine.begin(), mine.end(),
                         [](const Kept& a, const Kept& b) { return a.line.seq == b.line.seq; }),
             mine.end());
  // Drops from the front, where the lowest "seq" are: with 2,500 lines, 500 are skipped and the
  // newest 2,000 remain.
  const std::size_t skip = mine.size() > kMostOwnLines ? mine.size() - kMostOwnLines : 0;
  auto out = nlohmann::ordered_json::array();
  for (std::size_t i = skip; i < mine.size(); ++i) {
    const Kept& k = mine[i];
    nlohmann::ordered_json own;
    own["seq"] = k.line.seq;
    own["startMs"] = k.line.start_ms;
    own["endMs"] = k.line.end_ms;
    own["text"] = k.line.text;
    own["saidAt"] = k.line.said_at.value_or(k.at);
    if (k.line.typed) own["typed"] = true;
    out.push_back(std::move(own));
  }
  return out;
}

base::Result<std::optional<std::uint64_t>> huddle_line_keep(const desktop_main::Caller& caller,
                                                            app::App& app, const std::string& huddle,
                                                            const Line& line) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  const auto home = helper_home(app, *origin);
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      app.clock().wall().time_since_epoch());
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned; it becomes 0 instead.
  const std::uint64_t now_ms = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
  auto kept = keep(home, huddle, line, now_ms);
  // Failures and repeats end here, so a line that a page sends twice is not forwarded twice.
  if (!kept || !*kept) return kept;
  auto shared = app.shared_from_this();
  // Forwarding follows the write, so what goes out is already in the file. The caller's answer is
  // the number from `keep`, whatever becomes of the forwarding.
  huddle_link::links().forward(home, huddle, line, huddle_link::out_sink(shared, *origin),
                               huddle_link::log_sink(shared));
  return kept;
}

// The home follows from the calling page's origin, not from an argument, so a page cannot name
// another one.
base::Result<nlohmann::ordered_json> huddle_own_lines(const desktop_main::Caller& caller, app::App& app,
                                                      const std::string& huddle,
                                                      const std::string& person) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  return own_lines(helper_home(app, *origin), huddle, person);
}

}  // namespace huddle_lines
