// Start-up of the keeper host, the accept loop and the end of the session.
#include "keeper-host/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "keeper-host/config.h"
#include "keeper-host/ending.h"
#include "keeper-host/leaving.h"
#include "keeper/dir.h"

namespace vsl_keeper_host::host {
namespace {

constexpr auto kOutOfDescriptorsPause = std::chrono::milliseconds(100);

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Standard input to its end.
base::Result<std::string> read_stdin() {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail("stdin: {}", errno_text(errno));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  return addr;
}

// Whether a host already answers on `path`.
bool someone_listens(const std::string& path) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  sockaddr_un addr = address_of(path);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// Holds an exclusive lock on the keeper folder itself, so that two hosts
// started at once for one id cannot both find the path free: the probe, the
// removal of a stale file and the bind happen as one step.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_)
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

// Probes the path, then binds a fresh listening socket there. A file left by
// a host that died is replaced; a live host's socket is left alone.
base::Result<Fd> bind_socket(const std::filesystem::path& dir, const std::filesystem::path& path,
                             std::uint32_t id) {
  const std::string p = path.string();
  FolderLock lock(dir);
  if (someone_listens(p)) return base::fail("shell {} is kept already", id);
  ::unlink(p.c_str());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return base::fail("bind {}: {}", p, errno_text(errno));
  sockaddr_un addr = address_of(p);
  mode_t mask = ::umask(0177);  // born 0600, never briefly open to others
  int bound = ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::umask(mask);
  if (bound != 0 || ::listen(sock.get(), 128) != 0)
    return base::fail("bind {}: {}", p, errno_text(bound != 0 ? err : errno));
  ::chmod(p.c_str(), 0600);
  return sock;
}

Json session_object(const config::Config& c, std::uint32_t id, const std::string& sock) {
  Json s;
  s["t"] = "hello";
  s["proto"] = 1;
  s["min"] = 1;
  s["frame"] = 1;
  s["version"] = c.version;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  s["exe"] = ec ? Json(nullptr) : Json(exe.string());
  s["id"] = id;
  s["pid"] = ::getpid();
  s["cols"] = c.pane.cols;
  s["rows"] = c.pane.rows;
  s["command"] = c.pane.command ? Json(*c.pane.command) : Json(nullptr);
  std::time_t now = std::time(nullptr);
  s["started"] = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  s["sock"] = sock;
  return s;
}

void detach_standard_streams() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  if (null > STDOUT_FILENO) ::close(null);
}

}  // namespace

void report_fatal(std::string_view message) {
  std::fputs(fmt::format("error {}\n", message).c_str(), stdout);
  std::fflush(stdout);
  std::fputs(fmt::format("keeper host: {}\n", message).c_str(), stderr);
}

void teardown(const std::string& sock_path) {
  std::filesystem::path sock(sock_path);
  ::unlink(sock.c_str());
  ::unlink(std::filesystem::path(sock).replace_extension("log").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::fflush(stderr);
  ::_exit(0);
}

int run(const std::vector<std::string>& args) {
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  leaving::remove_shell_folders_on_signals();

  std::optional<std::uint32_t> id = args.size() >= 2 ? config::parse_id(args[1]) : std::nullopt;
  if (!id) {
    report_fatal("usage: velsar --keeper-host <dir> <id>");
    return 1;
  }
  std::filesystem::path dir(args[0]);

  auto input = read_stdin();
  if (!input) {
    report_fatal(input.error());
    return 1;
  }
  config::Config cfg = config::parse(*input);
  if (cfg.palette) vsl_term::palette::keeper::set_active(*cfg.palette);

  if (auto ok = vsl_keeper::dir::ensure(dir); !ok) {
    report_fatal(ok.error().text);
    return 1;
  }
  std::filesystem::path sock_path = vsl_keeper::dir::sock_path(dir, *id);
  auto listener = bind_socket(dir, sock_path, *id);
  if (!listener) {
    report_fatal(listener.error());
    return 1;
  }

  ending::watch(sock_path.string(), *id);

  auto host = std::make_shared<Host>();
  host->session = session_object(cfg, *id, sock_path.string());
  hook_clipboard(host);

  auto pane = vsl_term::pane::Pane::spawn(
      cfg.pane, [host](vsl_term::pane::Out event) { on_pane_output(host, std::move(event)); });
  if (!pane) {
    ending::forget();
    ::unlink(sock_path.c_str());
    report_fatal(fmt::format("spawn: {}", pane.error()));
    return 1;
  }
  {
    std::lock_guard lock(host->session_mu);
    host->session["shell_pid"] = pane->pid() ? Json(*pane->pid()) : Json(nullptr);
  }
  host->pane = std::make_unique<vsl_term::pane::Pane>(std::move(*pane));

  std::fputs(fmt::format("ready {}\n", ::getpid()).c_str(), stdout);
  std::fflush(stdout);
  detach_standard_streams();

  for (;;) {
    int c = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EBADF || errno == EINVAL) {
        ending::say(fmt::format("its listening socket failed: {}", errno_text(errno)));
        return 0;
      }
      // Out of descriptors or memory, the connection waits in the backlog:
      // trying again at once would only spin until a connection ends.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(kOutOfDescriptorsPause);
      continue;
    }
    try {
      std::thread(serve_viewer, host, Fd(c)).detach();
    } catch (const std::system_error&) {
      // Without a thread the connection is simply closed.
    }
  }
}

}  // namespace vsl_keeper_host::host
