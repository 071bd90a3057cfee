/*
 * Prepares zsh, bash and PowerShell launches whose prompts report back through escape sequences,
 * and turns those sequences in the output into events. bootstrap_with picks the launch by the
 * program's file name; for zsh and bash it writes start-up files into a folder from temp_dir,
 * which a process-wide registry under one lock remembers for removal. On the way back, OscFilter's
 * filter hands on chunks without sequences untouched and sends the rest through feed, which cuts
 * the sequences out and has event_of decode them. One filter must get a terminal's chunks in
 * order, because it carries an unfinished sequence and the last announced command between calls.
 */
#include "term/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <span>

#include <fmt/format.h>

#include "base/file.h"
#include "base/utf8.h"
#include "term/base64.h"
#include "term/cwd.h"

namespace vsl_term::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 0x7F can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Unset and invalid UTF-8 both give nothing, but a variable set to nothing gives an empty string,
// so a caller's value_or does not cover that case.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

bool write_file(const std::filesystem::path& path, std::string_view text) {
  return static_cast<bool>(base::write_whole(path, text, 0600));
}

// `s` with the first `limit` places of `from` replaced by `to`.
std::string replace(std::string_view s, std::string_view from, std::string_view to,
                    std::size_t limit = SIZE_MAX) {
  // `from` must not be empty: it would be found at the same place on each round, and the loop
  // would run to its limit without moving on.
  std::string out;
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit; ++n) {
    std::size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at)).append(to);
    // The search goes on behind the match in `s`, not in the result, so `to` may contain `from`
    // without being replaced again.
    at = hit + from.size();
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

namespace {

// The folders this process made and has not removed yet.
struct Made {
  // Guards both sets. It is not recursive, so code that holds it must not call temp_dir or the
  // removal functions.
  std::mutex lock;
  std::set<std::filesystem::path> dirs;
  std::set<std::string, std::less<>> swept;  // prefixes swept in this process
};
Made& made() {
  static auto* m = new Made();  // used up to the process's last moment
  return *m;
}

// Whether `name` is "{prefix}-{pid}-{n}"; its pid.
std::optional<pid_t> owner_of(std::string_view name, std::string_view prefix) {
  // The prefix is cut off by its length, so it may hold dashes itself: "vsl-zdot-4321-7" with the
  // prefix "vsl-zdot" leaves "4321-7", and the pid is 4321.
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-')
    return std::nullopt;
  name.remove_prefix(prefix.size() + 1);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  // The whole part before the dash must be a number that fits a pid. Zero and below are refused
  // because kill() takes them for process groups, not for one process.
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return pid;
}

// Removes the folders of `prefix` in `base` that belong to this user and
// whose process is gone; this process has made none yet, so one with its
// own number is left from an earlier process that had it.
void sweep(const std::filesystem::path& base, std::string_view prefix) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(base, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto path = it->path();
    auto pid = owner_of(path.filename().string(), prefix);
    if (!pid) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link that points to a folder is skipped, as is a
    // folder of another user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    // Signal 0 delivers nothing and just tests for the process. EPERM means it exists under
    // another user, so ESRCH alone counts as gone. The own number skips the test, which would find
    // this very process.
    if (*pid != ::getpid() && (::kill(*pid, 0) == 0 || errno != ESRCH)) continue;
    // A separate error code, because `ec` ends the walk: one folder that cannot be removed must
    // not keep the later ones from being looked at.
    std::error_code gone;
    std::filesystem::remove_all(path, gone);
  }
}

}  // namespace

std::optional<std::filesystem::path> temp_dir(std::string_view prefix) {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // Held over both the sweep and the mkdir. Otherwise a second thread could make a folder with
  // this pid while the sweep still takes such folders for leftovers.
  std::lock_guard lock(made().lock);
  if (made().swept.emplace(prefix).second) sweep(base, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter is shared by the prefixes and moves on with each attempt, so a name that is
    // taken is not tried again.
    auto path = base / fmt::format("{}-{}-{}", prefix, ::getpid(), counter.fetch_add(1));
    // mkdir fails on any existing entry, a link included, so nothing another
    // user placed there is ever written into.
    if (::mkdir(path.c_str(), 0700) == 0) {
      made().dirs.insert(path);
      return path;
    }
    // Other errors, such as a missing parent or no write permission, would meet the next name as
    // well, so trying on is pointless.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void remove_temp_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The folder is deleted before the lock is taken, so a large one does not hold up other threads,
  // and it leaves the registry last, so remove_temp_dirs still knows it if the process ends in
  // between.
  std::filesystem::remove_all(dir, ec);
  std::lock_guard lock(made().lock);
  made().dirs.erase(dir);
}

void remove_temp_dirs() {
  std::lock_guard lock(made().lock);
  for (const auto& dir : made().dirs) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  made().dirs.clear();
}

std::optional<Bootstrap> bootstrap_with(const std::vector<std::string>& argv, bool keep_prompt,
                                        bool keeper) {
  if (argv.empty()) return std::nullopt;
  std::filesystem::path program(argv[0]);
  if (!program.has_filename()) return std::nullopt;
  std::string name = lower(base::utf8::sanitize(program.filename().string()));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  // Runs before anything is written. The last three tests look for a part of the argument, so
  // "--rcfile", "--norc" and "-NoProfile" are caught whatever dashes or case they come with.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string a = lower(argv[i]);
    if (a == "-c" || a == "-command" || a == "-file" || a.find("rcfile") != std::string::npos ||
        a.find("norc") != std::string::npos || a.find("noprofile") != std::string::npos)
      return std::nullopt;
  }
  Bootstrap out;
  if (name == "zsh") {
    auto dir = temp_dir("vsl-zdot");
    if (!dir || !write_file(*dir / ".zshrc", keeper ? kKeeperZshScript : kZshScript) ||
        !write_file(*dir / ".zshenv", "# velsar\n"))
      return std::nullopt;
    // With ZDOTDIR pointing at our folder, zsh no longer finds the user's own files; the script
    // reads them from this path instead. If it ends up empty, the script falls back to $HOME.
    std::string user = env("ZDOTDIR").value_or("");
    if (user.empty()) user = env("HOME").value_or(env("USERPROFILE").value_or(""));
    out.argv = argv;
    out.env = {{"ZDOTDIR", dir->string()}, {"VSL_USER_ZDOTDIR", user}};
    if (keep_prompt) out.env.emplace_back("VSL_KEEP_PROMPT", "1");
    out.dir = *dir;
    return out;
  }
  if (name == "bash") {
    auto dir = temp_dir("vsl-bash");
    // The hooks go last because they use what the script before them sets up: _vsl_prompt,
    // _vsl_keep, and the user's own prompt command and DEBUG trap from the files it loads.
    if (!dir || !write_file(*dir / "bashrc",
                                std::string(keeper ? kKeeperBashScript : kBashScript) + kBashHooks))
      return std::nullopt;
    // Bash wants its long options before the single-letter ones. The login flags are dropped
    // because a login shell ignores --rcfile; the script loads the login files itself. So "bash
    // --login -x" becomes "bash --rcfile {dir}/bashrc -i -x".
    out.argv = {argv[0], "--rcfile", (*dir / "bashrc").string(), "-i"};
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (argv[i] != "-l" && argv[i] != "--login") out.argv.push_back(argv[i]);
    if (keep_prompt) out.env.emplace_back("VSL_KEEP_PROMPT", "1");
    out.dir = *dir;
    return out;
  }
  if (name == "pwsh" || name == "powershell") {
    std::string script = keeper ? kKeeperPowerShellScript : kPowerShellScript;
    if (keep_prompt) {
      // Both search texts must match the scripts letter for letter, since replace changes nothing
      // when it finds no match. The first saves the user's prompt before ours takes its name; the
      // second calls it where ours would print a blank. The keeper script also reads the saved
      // variable to leave typed keys alone.
      script = replace(script, "function global:prompt {",
                       "$global:VslUserPrompt = $function:prompt; function global:prompt {", 1);
      script = replace(script, " ' ' };", " & $global:VslUserPrompt };");
    }
    out.argv = argv;
    // "-Command" takes the rest of the line as its text, so the script must stay the last
    // argument.
    out.argv.insert(out.argv.end(), {"-NoExit", "-Command", script});
    return out;
  }
  return std::nullopt;
}

bool is_powershell(std::string_view program) {
  if (auto sep = program.find_last_of("/\\"); sep != std::string_view::npos)
    program.remove_prefix(sep + 1);
  std::string name = lower(program);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name == "pwsh" || name == "powershell";
}

std::optional<std::vector<std::string>> pwsh_launch(const std::vector<std::string>& argv,
                                                    std::string_view script) {
  if (argv.empty() || !is_powershell(argv[0])) return std::nullopt;
  // A first argument that is not a parameter is a script file to run.
  if (argv.size() > 1 && (argv[1].empty() || (argv[1][0] != '-' && argv[1][0] != '/')))
    return std::nullopt;
  bool no_exit = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string a = lower(argv[i]);
    if (a == "-noexit" || a == "/noexit") no_exit = true;
    if (a.empty() || (a[0] != '-' && a[0] != '/')) continue;
    std::string_view param = std::string_view(a).substr(1);
    // A value joined with a colon is cut off first, so "-File:a.ps1" is compared as "file".
    param = param.substr(0, param.find(':'));
    // PowerShell takes any unambiguous beginning of a parameter name.
    auto abbreviates = [&](std::string_view full) { return full.starts_with(param); };
    // "-c", "-enc" and "-f" are beginnings of these names and end the search, while "-nologo" is
    // not. A lone "-" leaves an empty name, which would count as a beginning of each, hence the
    // first test. "ec" and "cwa" are aliases that no beginning covers.
    if (!param.empty() &&
        (abbreviates("command") || abbreviates("encodedcommand") || abbreviates("file") ||
         abbreviates("commandwithargs") || param == "ec" || param == "cwa"))
      return std::nullopt;
  }
  std::vector<std::string> out = argv;
  if (!no_exit) out.emplace_back("-NoExit");
  out.emplace_back("-Command");
  out.emplace_back(script);
  return out;
}

namespace {

// The sequences the filter takes out, in the order they are compared at an
// ESC. The desktop build knows the first, third and fourth only.
constexpr std::string_view kCwd = "\x1b]7878;cwd=";
constexpr std::string_view kTypeahead = "\x1b]7878;typeahead=";
constexpr std::string_view kStart = "\x1b]7879;start";
constexpr std::string_view kDone = "\x1b]7879;done";
constexpr std::string_view kMark133 = "\x1b]133;";
constexpr std::string_view kMark633 = "\x1b]633;";
constexpr std::string_view kOsc7 = "\x1b]7;";
constexpr std::string_view kOsc99 = "\x1b]9;9;";

constexpr std::string_view kDesktopIntroducers[] = {kCwd, kStart, kDone};
constexpr std::string_view kKeeperIntroducers[] = {kCwd,     kTypeahead, kStart, kDone,
                                                   kMark133, kMark633,   kOsc7,  kOsc99};

bool prefix_match(std::string_view rest, std::string_view marker) {
  // Compares as far as the shorter one goes, so a sequence cut off by the end of a read still
  // counts as a possible match: ESC "]78" fits kCwd, ESC "]79" does not.
  std::size_t n = std::min(rest.size(), marker.size());
  return rest.substr(0, n) == marker.substr(0, n);
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<std::int32_t> parse_code(std::string_view field) {
  std::string t = trim(field);
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // strtoll alone would read "12abc" as 12, so the field must be digits after one optional sign.
  if (i == t.size() || !std::all_of(t.begin() + static_cast<long>(i), t.end(), ::isdigit)) return std::nullopt;
  // strtoll sets errno on overflow but does not reset it on success, so an old value would look
  // like a failure.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Up to `max` fields of `s` split at ";", the last keeping any further ";".
std::vector<std::string_view> split_fields(std::string_view s, std::size_t max) {
  // The result has at least one field, even for empty input, so callers may read fields[0]
  // unchecked. With `max` 3, "done;0;a;b" gives "done", "0" and "a;b". The fields point into `s`,
  // which must outlive them.
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max) {
    auto semi = s.find(';');
    if (semi == std::string_view::npos) break;
    fields.push_back(s.substr(0, semi));
    s.remove_prefix(semi + 1);
  }
  fields.push_back(s);
  return fields;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The command line of a mark "E": "\\" is a backslash and "\xHH" a byte
// ("+H" also reads as a byte, as a lenient hex parse would take it); every
// other backslash stays.
std::string unescape_command(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Tested before the hex form, so an escaped backslash followed by "x41" stays the text "\x41"
    // and does not turn into "A".
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      int hi = s[i + 2] == '+' ? 0 : hex_value(s[i + 2]);
      int lo = hex_value(s[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  // Done once at the end, because a character may be spread over several escapes: "\xc3\xa9" is
  // valid UTF-8 just when both bytes are joined.
  return base::utf8::sanitize(out);
}

}  // namespace

// One OSC 133 or 633 mark, `rest` being what follows "133;" or "633;".
std::optional<ShellEvent> OscFilter::prompt_mark(std::string_view rest) {
  if (integrated_) return std::nullopt;
  auto fields = split_fields(rest, 3);
  if (fields[0].size() != 1) return std::nullopt;
  switch (fields[0][0]) {
    case 'A':
    case 'B':
      return ShellEvent{ShellEvent::Kind::Running, {}, {}, false};
    case 'C':
      return ShellEvent{ShellEvent::Kind::Running, {}, {}, true};
    case 'D': {
      // The command comes from an earlier "E" mark and is used up here, so a second "D" without a
      // new "E" reports an empty command line.
      ShellEvent done{ShellEvent::Kind::Done, std::exchange(command_, {}),
                      fields.size() > 1 ? parse_code(fields[1]) : std::nullopt};
      return done;
    }
    case 'E':
      // The field ends at the first ";", so a semicolon in the command has to arrive escaped:
      // "E;ls\x3b pwd;id" gives "ls; pwd", and the third field is ignored.
      command_ = fields.size() > 1 ? unescape_command(fields[1]) : std::string();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<ShellEvent> OscFilter::event_of(std::string_view payload_bytes) {
  std::string payload = base::utf8::sanitize(payload_bytes);
  std::string_view p = payload;
  if (keeper_) {
    if (p.starts_with("7;")) {
      if (auto path = cwd::osc7_path(p.substr(2)))
        return ShellEvent{ShellEvent::Kind::ReportedCwd, std::move(*path), {}};
      return std::nullopt;
    }
    if (p.size() >= 4 && p.starts_with("9;9;")) {
      std::string folder = trim(p.substr(4));
      // The length test keeps a single quote character from being taken for both ends of a pair. A
      // pair with nothing inside becomes empty and gives no event.
      if (folder.size() > 1 && folder.front() == '"' && folder.back() == '"')
        folder = folder.substr(1, folder.size() - 2);
      if (folder.empty()) return std::nullopt;
      return ShellEvent{ShellEvent::Kind::ReportedCwd, std::move(folder), {}};
    }
    if (p.starts_with("133;") || p.starts_with("633;")) return prompt_mark(p.substr(4));
    // What gets here matched one of our own introducers, as the foreign ones have returned above.
    // From now on prompt_mark stays silent, or each command would be reported twice.
    integrated_ = true;
  }
  if (p.size() >= 9 && p.starts_with("7878;cwd=")) return ShellEvent{ShellEvent::Kind::Cwd, std::string(p.substr(9)), {}};
  if (keeper_ && p.size() >= 15 && p.starts_with("7878;typeahead="))
    return ShellEvent{ShellEvent::Kind::Typeahead, base64::decode_lenient(p.substr(15)), {}};
  if (p.size() < 5 || !p.starts_with("7879;")) return std::nullopt;
  // For "7879;done;0;bHM=" the fields are "done", "0" and "bHM=", which gives the command line
  // "ls" with exit status 0.
  auto fields = split_fields(p.substr(5), 3);
  if (fields[0] == "start") return ShellEvent{ShellEvent::Kind::Start, {}, {}};
  if (fields[0] == "done")
    return ShellEvent{
        ShellEvent::Kind::Done,
        fields.size() > 2 ? base::utf8::sanitize(base64::decode_lenient(fields[2])) : "",
        fields.size() > 1 ? parse_code(fields[1]) : std::nullopt};
  return std::nullopt;
}

void OscFilter::feed(std::string_view bytes, std::string& out, std::vector<ShellEvent>& events) {
  std::string joined;
  std::string_view text = bytes;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    // A moved-from string has no specified content, so it is emptied before it may be filled again
    // below.
    pending_.clear();
    joined.append(bytes);
    text = joined;
  }
  const std::span<const std::string_view> introducers =
      keeper_ ? std::span<const std::string_view>(kKeeperIntroducers)
              : std::span<const std::string_view>(kDesktopIntroducers);
  // A remainder shorter than the shortest introducer is held whole: it may
  // become any of them.
  const std::size_t hold_below = keeper_ ? kOsc7.size() : kCwd.size();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, esc - i));
    std::string_view rest = text.substr(esc);
    // No introducer fits, so just the ESC passes and the search resumes at the next byte. Colour
    // codes and the like go through whole, and a second ESC right behind is looked at in its own
    // right.
    if (std::none_of(introducers.begin(), introducers.end(),
                     [&](std::string_view m) { return prefix_match(rest, m); })) {
      out.push_back('\x1b');
      i = esc + 1;
      continue;
    }
    if (rest.size() < hold_below) {
      pending_.assign(rest);
      return;
    }
    std::size_t end = std::string_view::npos, term_len = 0;
    // No introducer contains BEL or a second ESC, so a terminator found here proves that one
    // matched in full. An ESC as the last byte may be the first half of ST and leaves the sequence
    // unfinished.
    for (std::size_t k = 2; k < rest.size(); ++k) {
      if (rest[k] == '\x07') { end = k; term_len = 1; break; }
      if (rest[k] == '\x1b' && k + 1 < rest.size() && rest[k + 1] == '\\') { end = k; term_len = 2; break; }
    }
    if (end == std::string_view::npos) {
      // Unfinished sequences wait for the next call, up to kMaxPending bytes. Beyond that they
      // pass as output, so a sequence without an end can neither swallow the output nor grow the
      // memory without bound.
      if (rest.size() > kMaxPending) out.append(rest);
      else pending_.assign(rest);
      return;
    }
    // The payload lies between ESC "]" and the terminator and is dropped from the output even when
    // it gives no event.
    if (auto ev = event_of(rest.substr(2, end - 2))) events.push_back(std::move(*ev));
    i = esc + end + term_len;
  }
}

std::string_view OscFilter::filter(std::string_view bytes, std::string& scratch,
                                   std::vector<ShellEvent>& events) {
  // A last ESC could begin an introducer whose "]" comes with the next read, so such a chunk has
  // to go through feed.
  bool passes = pending_.empty() && (bytes.empty() || bytes.back() != '\x1b');
  for (std::size_t esc = bytes.find('\x1b'); passes && esc != std::string_view::npos;
       esc = bytes.find('\x1b', esc + 1))
    passes = bytes[esc + 1] != ']';  // an ESC at the end was ruled out above
  if (passes) return bytes;
  scratch.clear();
  feed(bytes, scratch, events);
  // The view points into `scratch`, so it holds until the caller changes that string or calls
  // again with it.
  return scratch;
}

std::string clean_typeahead(std::string_view bytes) {
  std::string out;
  const std::size_t n = bytes.size();
  // A pasted line in brackets shows the steps: in ESC "[200~ls" CR ESC "[201~" both sequences end
  // at "~" and are dropped, CR becomes LF, and the LF at the end is trimmed, which leaves "ls".
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\t' || c == '\n') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\r') {
      out += '\n';
      i += (i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0x1B) {
      // A lone ESC at the very end is a key press without a sequence and is dropped.
      if (i + 1 >= n) break;
      const char kind = bytes[i + 1];
      if (std::string_view("PX]^_").find(kind) != std::string_view::npos) {
        // A string sequence runs to BEL or ST.
        std::size_t k = i + 2;
        while (k < n && bytes[k] != '\x07' &&
               !(bytes[k] == '\x1b' && k + 1 < n && bytes[k + 1] == '\\'))
          ++k;
        // Without a terminator the rest of the input belongs to the sequence and is dropped;
        // otherwise BEL takes one byte and ST two.
        i = k >= n ? n : k + (bytes[k] == '\x07' ? 1 : 2);
      } else if (kind == '[') {
        std::size_t k = i + 2;
        while (k < n && !(bytes[k] >= 0x40 && bytes[k] <= 0x7E)) ++k;
        // Skips the final byte too; the bound covers a sequence that is cut off before it.
        i = std::min(n, k + 1);
      } else if (kind == 'O') {
        // Three bytes in all, as F1 sends with ESC "OP".
        i = std::min(n, i + 3);
      } else {
        // ESC with another byte, as Alt and a key send it: both go, so Alt+b leaves no stray "b".
        i += 2;
      }
    } else if (c < 0x20 || c == 0x7F) {
      ++i;
    } else {
      // Bytes from 0x80 up land here as well, which keeps multi-byte characters together for the
      // final sanitize.
      out += static_cast<char>(c);
      ++i;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return base::utf8::sanitize(out);
}

}  // namespace vsl_term::shell
