#include "key/helper_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "key/signals.h"

extern char** environ;

namespace key {
namespace {

constexpr std::size_t kMaxProxyReport = 1 << 20;

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

bool dropped_for_helper(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view prefix : {"BUN_", "DYLD_", "JSC_"}) {
    if (upper.starts_with(prefix)) return true;
  }
  for (std::string_view exact :
       {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "NODE_USE_ENV_PROXY",
        "NODE_TLS_REJECT_UNAUTHORIZED", "NODE_EXTRA_CA_CERTS", "NODE_USE_SYSTEM_CA",
        "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_OPTIONS"}) {
    if (upper == exact) return true;
  }
  if (name == "OMBREL_KEY_FD" || name == "OMBREL_KEY_PATH" || name == "OMBREL_KEY_REFUSED") {
    return true;
  }
  return name.empty() || name.find('=') != std::string::npos;
}

bool usable_host(std::string_view host) {
  return !host.empty() &&
         host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:[]") ==
             std::string_view::npos;
}

// Decimal digits with an optional leading "+", 0 to 65535.
std::optional<unsigned> port_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// The standard output of `program --proxy`, or empty when it did not run or failed.
std::string run_proxy_program(std::string_view program) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The caller may have the relayed signals blocked; the report program starts clean.
  sigset_t none = no_signals(), relayed = relayed_signals();
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &relayed);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path(program);
  std::array<char*, 3> argv{path.data(), const_cast<char*>("--proxy"), nullptr};
  std::array<char*, 1> envp{nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    std::array<char, 4096> buf;
    for (;;) {
      ssize_t n = ::read(out[0], buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (text.size() < kMaxProxyReport) text.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return base::utf8::sanitize(text);
}

}  // namespace

Environment environment_snapshot() {
  Environment out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(entry), std::string());
    } else {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  return out;
}

Environment helper_environment(const Environment& snapshot, std::string_view own_path) {
  Environment out;
  for (const auto& [name, value] : snapshot) {
    if (!dropped_for_helper(name)) out.emplace_back(name, value);
  }
  out.emplace_back("OMBREL_KEY_FD", "3");
  out.emplace_back("OMBREL_KEY_PATH", std::string(own_path));
  for (auto& pair : read_system_proxy()) out.push_back(std::move(pair));
  return out;
}

Environment read_system_proxy(std::string_view program) {
  return proxy_variables(run_proxy_program(program));
}

Environment proxy_variables(std::string_view text) {
  std::map<std::string, std::string, std::less<>> settings;
  std::vector<std::string> exceptions;
  bool in_list = false;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("ExceptionsList")) {
      in_list = true;
      continue;
    }
    std::size_t sep = line.find(" : ");
    if (in_list) {
      if (line.starts_with('}')) {
        in_list = false;
      } else if (sep != std::string_view::npos) {
        exceptions.emplace_back(trim(line.substr(sep + 3)));
      }
    } else if (sep != std::string_view::npos) {
      settings[std::string(trim(line.substr(0, sep)))] = std::string(trim(line.substr(sep + 3)));
    }
  }

  Environment out{{"NODE_USE_SYSTEM_CA", "1"}};
  auto setting = [&](std::string_view name) -> const std::string* {
    auto it = settings.find(name);
    return it == settings.end() ? nullptr : &it->second;
  };
  const std::string* enabled = setting("HTTPSEnable");
  const std::string* host = setting("HTTPSProxy");
  if (!enabled || *enabled != "1" || !host || !usable_host(*host)) return out;
  const std::string* port_text = setting("HTTPSPort");
  auto port = port_text ? port_number(*port_text) : std::nullopt;
  out.emplace_back("HTTPS_PROXY", port ? fmt::format("http://{}:{}", *host, *port)
                                       : fmt::format("http://{}", *host));
  std::string no_proxy;
  for (const std::string& e : exceptions) {
    if (e.empty() || e.find_first_of("\"' \n") != std::string::npos) continue;
    if (!no_proxy.empty()) no_proxy += ',';
    no_proxy += e;
  }
  if (!no_proxy.empty()) out.emplace_back("NO_PROXY", std::move(no_proxy));
  return out;
}

}  // namespace key
