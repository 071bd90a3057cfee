#include "term/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "base/file.h"
#include "base/utf8.h"
#include "term/base64.h"

namespace vsl_term::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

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
  std::string out;
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit; ++n) {
    std::size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

std::optional<std::filesystem::path> temp_dir(std::string_view prefix) {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = base / fmt::format("{}-{}-{}", prefix, ::getpid(), counter.fetch_add(1));
    // mkdir fails on any existing entry, a link included, so nothing another
    // user placed there is ever written into.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Bootstrap> bootstrap_with(const std::vector<std::string>& argv, bool keep_prompt) {
  if (argv.empty()) return std::nullopt;
  std::filesystem::path program(argv[0]);
  if (!program.has_filename()) return std::nullopt;
  std::string name = lower(base::utf8::sanitize(program.filename().string()));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string a = lower(argv[i]);
    if (a == "-c" || a == "-command" || a == "-file" || a.find("rcfile") != std::string::npos ||
        a.find("norc") != std::string::npos || a.find("noprofile") != std::string::npos)
      return std::nullopt;
  }
  Bootstrap out;
  if (name == "zsh") {
    auto dir = temp_dir("vsl-zdot");
    if (!dir || !write_file(*dir / ".zshrc", kZshScript) || !write_file(*dir / ".zshenv", "# velsar\n"))
      return std::nullopt;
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
    if (!dir || !write_file(*dir / "bashrc", kBashScript)) return std::nullopt;
    out.argv = {argv[0], "--rcfile", (*dir / "bashrc").string(), "-i"};
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (argv[i] != "-l" && argv[i] != "--login") out.argv.push_back(argv[i]);
    if (keep_prompt) out.env.emplace_back("VSL_KEEP_PROMPT", "1");
    out.dir = *dir;
    return out;
  }
  if (name == "pwsh" || name == "powershell") {
    std::string script = kPowerShellScript;
    if (keep_prompt) {
      script = replace(script, "function global:prompt {",
                       "$global:VslUserPrompt = $function:prompt; function global:prompt {", 1);
      script = replace(script, " ' ' };", " & $global:VslUserPrompt };");
    }
    out.argv = argv;
    out.argv.insert(out.argv.end(), {"-NoExit", "-Command", script});
    return out;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kCwd = "\x1b]7878;cwd=";
constexpr std::string_view kStart = "\x1b]7879;start";
constexpr std::string_view kDone = "\x1b]7879;done";

bool prefix_match(std::string_view rest, std::string_view marker) {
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
  if (i == t.size() || !std::all_of(t.begin() + static_cast<long>(i), t.end(), ::isdigit)) return std::nullopt;
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<ShellEvent> event_of(std::string_view payload_bytes) {
  std::string payload = base::utf8::sanitize(payload_bytes);
  std::string_view p = payload;
  if (p.size() >= 9 && p.starts_with("7878;cwd=")) return ShellEvent{ShellEvent::Kind::Cwd, std::string(p.substr(9)), {}};
  if (p.size() < 5 || !p.starts_with("7879;")) return std::nullopt;
  p.remove_prefix(5);
  std::string_view fields[3];
  int n = 0;
  while (n < 2) {
    auto semi = p.find(';');
    if (semi == std::string_view::npos) break;
    fields[n++] = p.substr(0, semi);
    p.remove_prefix(semi + 1);
  }
  fields[n] = p;
  if (fields[0] == "start") return ShellEvent{ShellEvent::Kind::Start, {}, {}};
  if (fields[0] == "done")
    return ShellEvent{ShellEvent::Kind::Done, n >= 2 ? base::utf8::sanitize(base64::decode_lenient(fields[2])) : "",
                      n >= 1 ? parse_code(fields[1]) : std::nullopt};
  return std::nullopt;
}

}  // namespace

void OscFilter::feed(std::string_view bytes, std::string& out, std::vector<ShellEvent>& events) {
  std::string joined;
  std::string_view text = bytes;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    pending_.clear();
    joined.append(bytes);
    text = joined;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, esc - i));
    std::string_view rest = text.substr(esc);
    if (!prefix_match(rest, kCwd) && !prefix_match(rest, kStart) && !prefix_match(rest, kDone)) {
      out.push_back('\x1b');
      i = esc + 1;
      continue;
    }
    if (rest.size() < 11) {
      pending_.assign(rest);
      return;
    }
    std::size_t end = std::string_view::npos, term_len = 0;
    for (std::size_t k = 2; k < rest.size(); ++k) {
      if (rest[k] == '\x07') { end = k; term_len = 1; break; }
      if (rest[k] == '\x1b' && k + 1 < rest.size() && rest[k + 1] == '\\') { end = k; term_len = 2; break; }
    }
    if (end == std::string_view::npos) {
      if (rest.size() > kMaxPending) out.append(rest);
      else pending_.assign(rest);
      return;
    }
    if (auto ev = event_of(rest.substr(2, end - 2))) events.push_back(std::move(*ev));
    i = esc + end + term_len;
  }
}

}  // namespace vsl_term::shell
