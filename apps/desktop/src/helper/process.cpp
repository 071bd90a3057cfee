#include "helper/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/process.h"
#include "helper/os_error.h"

extern char** environ;

namespace helper::process {
namespace {

constexpr int kBusyTries = 40;
constexpr std::chrono::milliseconds kBusyPause{25};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

base::Result<Started> start(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) close_fd(p[0]), close_fd(p[1]);
  };
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    int e = errno;
    close_all();
    return base::fail(os_error(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Nothing else goes with it: a file another keeper's thread has open for
  // writing at this moment (a helper copy being made) would otherwise stay
  // open in this helper for its whole life, and that copy could never run.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The helper starts with every signal at its default and none blocked,
  // whatever the app's threads ignore or block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  std::vector<std::string> arg_copy = args, env_copy = env;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  // No helper copy is open for writing by our own starts meanwhile
  // (base/process.h). Processes the libraries start (the web views' own) do
  // not take that turn, and one forked while a copy was being written holds
  // it until its exec: the copy is busy for that moment only, so the start
  // tries again for a while.
  pid_t pid = -1;
  int rc = 0;
  for (int tries = 0; tries < kBusyTries; ++tries) {
    {
      auto starting = base::starting_process();
      rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    if (rc != ETXTBSY) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    return base::fail(os_error(rc));
  }
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  Started s;
  s.process.pid = pid;
  // -1 on a system without pidfds: the output is then read to its end.
  s.process.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set(std::vector<std::string>& env, std::string_view name,
         const std::optional<std::string>& value) {
  std::erase_if(env, [&](const std::string& e) {
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  });
  if (value) env.push_back(fmt::format("{}={}", name, *value));
}

bool write_whole(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  // SIGPIPE is blocked on this thread for the write; one it raised is taken
  // back before the mask is restored, so the app never sees it.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = true, raised = false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0) continue;
    }
    raised = n < 0 && errno == EPIPE;
    ok = false;
    break;
  }
  if (raised) {
    timespec zero{0, 0};
    ::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool ended(const Process& p) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return true;
  return info.si_pid != 0;
}

std::string reap(Process& p) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(p.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  int e = errno;
  close_fd(p.pidfd);
  if (r < 0) return os_error(e);
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", status);
}

}  // namespace helper::process
