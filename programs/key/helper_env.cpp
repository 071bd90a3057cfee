/*
 * Works out the environment a helper is started with. helper_environment filters a snapshot of the
 * gatekeeper's variables, then adds the gatekeeper's own entries and what read_system_proxy finds.
 * That prefers a proxy named in the snapshot and runs the desktop's settings program only when
 * there is none to use; both sources end in proxy_pairs, so the helper sees one form. After
 * environment_snapshot has read the live environment, the other steps work on the copy passed to
 * them.
 */
#include "key/helper_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "key/signals.h"

extern char** environ;

namespace key {
namespace {

constexpr std::size_t kMaxProxyReport = 1 << 20;

// The result is a view into the argument, so the text behind it must outlive it.
std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Compared upper-cased.
constexpr std::string_view kDroppedNames[] = {
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "NODE_USE_ENV_PROXY",
    "NODE_TLS_REJECT_UNAUTHORIZED", "NODE_EXTRA_CA_CERTS", "NODE_USE_SYSTEM_CA", "SSL_CERT_FILE",
    "SSL_CERT_DIR", "NODE_OPTIONS",
    // What the C library reads as code or search paths, beside the loader's LD_ variables.
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH",
    "MALLOC_TRACE", "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR"};

// Upper-casing a copy catches the lower-case spellings too: "https_proxy" is dropped just as
// "HTTPS_PROXY" is. Only ASCII letters are changed, so the locale plays no part.
bool dropped_for_helper(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The dynamic loader's variables (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH, …)
  // would load code into the helper after its running code was checked; they
  // go, with the rest of what the C library takes as code or search paths, as
  // for a program the system runs with raised rights.
  for (std::string_view prefix : {"BUN_", "DYLD_", "JSC_", "LD_"}) {
    if (upper.starts_with(prefix)) return true;
  }
  for (std::string_view exact : kDroppedNames) {
    if (upper == exact) return true;
  }
  // These names are the gatekeeper's to set. An inherited copy would stand beside, or contradict,
  // the entry helper_environment adds.
  if (name == "OMBREL_KEY_FD" || name == "OMBREL_KEY_PATH" || name == "OMBREL_KEY_REFUSED") {
    return true;
  }
  // Entries are later written as name=value, so a "=" inside a name would move the point where the
  // name ends.
  return name.empty() || name.find('=') != std::string::npos;
}

// Admits the characters of DNS names, IPv4 addresses and bracketed IPv6 addresses. As "/" and "@"
// are left out, a host cannot bring a path or a user name into the URL built from it.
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
    // Testing after each digit keeps the number from overflowing however long the text is: v never
    // passes 655359. For "65536" the last step gives 6553 * 10 + 6, which is refused.
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// The standard output of `program` run with `args` and `env`, or empty when
// it did not run or failed.
std::string run_settings_program(std::string_view program, std::vector<std::string> args,
                                 const Environment& env) {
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
  // An ignored signal stays ignored across exec, just as a blocked one stays blocked, so the
  // dispositions are reset as well as the mask.
  posix_spawnattr_setsigdefault(&attr, &relayed);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path(program);
  std::vector<char*> argv{path.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // All strings are built before a pointer to one is taken, since a growing vector would move
  // them. They must stay alive until posix_spawn returns.
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    std::array<char, 4096> buf;
    // Reads until end of file, which can come only because the parent has already closed its own
    // write end.
    for (;;) {
      ssize_t n = ::read(out[0], buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Past the limit the output is still read but thrown away; stopping would leave the program
      // blocked on a full pipe and the wait below without an end. The limit is tested before
      // appending, so the text can exceed it by less than one buffer.
      if (text.size() < kMaxProxyReport) text.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  // Output from a program that failed or was killed by a signal is discarded, as it may be cut
  // short.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return base::utf8::sanitize(text);
}

const std::string* lookup(const Environment& env, std::string_view name) {
  for (const auto& [n, v] : env) {
    if (n == name) return &v;
  }
  return nullptr;
}

// The first of the variables `names` that is set and not empty.
std::string_view first_set(const Environment& env, std::initializer_list<std::string_view> names) {
  // The order of the names is the order of preference, and a value of white space alone counts as
  // not set. The view returned points into env.
  for (std::string_view name : names) {
    if (const std::string* v = lookup(env, name); v && !trim(*v).empty()) return trim(*v);
  }
  return {};
}

// A text that a variable can carry as it is: printable ASCII without white
// space, quotes or backslashes.
bool plain(std::string_view s) {
  // Bytes above ASCII fail whether char is signed or not: they are either negative or at least
  // 0x80.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\';
  });
}

// The exceptions that are not empty and hold no quote or white space, joined with ",".
std::string no_proxy_list(const std::vector<std::string>& exceptions) {
  std::string out;
  for (const std::string& e : exceptions) {
    if (!plain(e)) continue;
    if (!out.empty()) out += ',';
    out += e;
  }
  return out;
}

Environment proxy_pairs(std::string url, const std::vector<std::string>& exceptions) {
  Environment out{{"HTTPS_PROXY", std::move(url)}};
  // NO_PROXY is left out altogether when no exception passes the filter, rather than set to an
  // empty text.
  if (std::string no_proxy = no_proxy_list(exceptions); !no_proxy.empty()) {
    out.emplace_back("NO_PROXY", std::move(no_proxy));
  }
  return out;
}

// One GVariant text value as gsettings prints it: a quoted string, or a list of them.
std::optional<std::string> gvariant_string(std::string_view& s) {
  // On success s is moved past the closing quote, so the caller can go on from there; on failure,
  // an unclosed quote included, it is left as it was.
  if (s.empty() || (s.front() != '\'' && s.front() != '"')) return std::nullopt;
  const char quote = s.front();
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // text: 'it\'s' gives it's.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == quote) {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::vector<std::string> gvariant_strings(std::string_view s) {
  std::vector<std::string> out;
  // An empty list is printed with its type in front, as "@as []". With the prefix gone it takes
  // the same path as a filled one and yields nothing.
  if (s.starts_with("@as ")) s.remove_prefix(4);
  if (!s.starts_with('[')) return out;
  s.remove_prefix(1);
  for (;;) {
    s = trim(s);
    auto item = gvariant_string(s);
    // A malformed item ends the reading, but the items before it are kept.
    if (!item) break;
    out.push_back(std::move(*item));
    s = trim(s);
    if (!s.starts_with(',')) break;
    s.remove_prefix(1);
  }
  return out;
}

}  // namespace

Environment environment_snapshot() {
  Environment out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Splitting at the first "=" leaves later ones in the value: "A=b=c" gives "A" and "b=c".
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(entry), std::string());
    } else {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  return out;
}

Environment helper_environment(const Environment& snapshot, std::string_view own_path,
                               std::string_view settings_program) {
  Environment out;
  for (const auto& [name, value] : snapshot) {
    if (!dropped_for_helper(name)) out.emplace_back(name, value);
  }
  out.emplace_back("OMBREL_KEY_FD", "3");
  out.emplace_back("OMBREL_KEY_PATH", std::string(own_path));
  // The proxy is read from the unfiltered snapshot, because the filter above removes the very
  // variables it is looked up in. For the same reason the entries added here do not meet an
  // inherited duplicate.
  for (auto& pair : read_system_proxy(snapshot, settings_program)) out.push_back(std::move(pair));
  return out;
}

Environment read_system_proxy(const Environment& snapshot, std::string_view settings_program) {
  Environment out{{"NODE_USE_SYSTEM_CA", "1"}};
  Environment proxy = environment_proxy(snapshot);
  // A proxy variable that is set but unusable, such as a SOCKS address, also gives an empty
  // result, so the desktop settings are tried then too.
  if (proxy.empty()) {
    // The settings program finds the person's settings through these alone.
    Environment env;
    for (std::string_view name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_RUNTIME_DIR",
                                  "DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND"}) {
      if (const std::string* v = lookup(snapshot, name)) env.emplace_back(std::string(name), *v);
    }
    proxy = gnome_proxy(run_settings_program(settings_program,
                                             {"list-recursively", "org.gnome.system.proxy"}, env));
  }
  for (auto& pair : proxy) out.push_back(std::move(pair));
  return out;
}

Environment environment_proxy(const Environment& snapshot) {
  std::string_view value = first_set(snapshot, {"https_proxy", "HTTPS_PROXY"});
  // Also covers the variable not being set, since an empty text is not plain.
  if (!plain(value)) return {};
  std::string url(value);
  if (std::size_t scheme = value.find("://"); scheme != std::string_view::npos) {
    std::string name(value.substr(0, scheme));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only an HTTP proxy serves HTTPS through CONNECT; SOCKS and others give nothing.
    if ((name != "http" && name != "https") || scheme + 3 == value.size()) return {};
  } else {
    url = "http://" + url;
  }
  std::vector<std::string> exceptions;
  std::string_view list = first_set(snapshot, {"no_proxy", "NO_PROXY"});
  // "a, b,," is cut into "a", "b" and an empty text, which no_proxy_list later leaves out, giving
  // "a,b".
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    exceptions.emplace_back(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return proxy_pairs(std::move(url), exceptions);
}

Environment gnome_proxy(std::string_view report) {
  std::map<std::string, std::string, std::less<>> settings;  // "<schema> <key>" to value
  while (!report.empty()) {
    std::size_t lf = report.find('\n');
    std::string_view line = trim(report.substr(0, lf));
    report = lf == std::string_view::npos ? std::string_view{} : report.substr(lf + 1);
    std::size_t schema_end = line.find(' ');
    if (schema_end == std::string_view::npos) continue;
    std::size_t key_end = line.find(' ', schema_end + 1);
    if (key_end == std::string_view::npos) continue;
    // The second space ends the key, so the value may hold spaces itself.
    // "org.gnome.system.proxy.https port 8080" is stored as "org.gnome.system.proxy.https port"
    // with the value "8080".
    settings[std::string(line.substr(0, key_end))] = std::string(trim(line.substr(key_end + 1)));
  }
  // Gives views into the map, which must not change from here on. A missing setting reads as
  // empty, which the parsers below turn down.
  auto setting = [&](std::string_view name) -> std::string_view {
    auto it = settings.find(name);
    return it == settings.end() ? std::string_view{} : std::string_view(it->second);
  };
  std::string_view mode = setting("org.gnome.system.proxy mode");
  std::string_view host_text = setting("org.gnome.system.proxy.https host");
  auto manual = gvariant_string(mode);
  auto host = gvariant_string(host_text);
  if (!manual || *manual != "manual" || !host || !usable_host(*host)) return {};
  auto port = port_number(setting("org.gnome.system.proxy.https port"));
  std::string url = port && *port != 0 ? fmt::format("http://{}:{}", *host, *port)
                                       : fmt::format("http://{}", *host);
  return proxy_pairs(std::move(url),
                     gvariant_strings(setting("org.gnome.system.proxy ignore-hosts")));
}

}  // namespace key
