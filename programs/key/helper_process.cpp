#include "key/helper_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "key/job_control.h"
#include "key/signals.h"

namespace key {
namespace {

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

std::vector<std::string> entries(const Environment& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the child before exec: every descriptor from `first` on is closed at exec.
void close_others_at_exec(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: mark each open descriptor (the child has a single thread).
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      if (fd >= first && fd != ::dirfd(d)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(d);
  }
}

void write_errno(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

int wait_for(pid_t pid, int options, int& status) {
  int r;
  while ((r = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  return r;
}

// The forked child: set up descriptor 3, signals and tracing, then exec.
[[noreturn]] void become_helper(const char* path, char* const* argv, char* const* envp, int line,
                                int report) {
  sigset_t relayed = relayed_signals(), none = no_signals();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&relayed, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A group of its own: a signal to the gatekeeper's group reaches the helper
  // through the relay only (see job_control.h).
  ::setpgid(0, 0);
  if (report <= 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 4);
  if (line == 3) {
    ::fcntl(3, F_SETFD, 0);
  } else if (::dup2(line, 3) < 0) {
    write_errno(report, errno);
    ::_exit(127);
  }
  close_others_at_exec(4);
  // Traced from the start: a successful exec stops the child before the first
  // instruction of the new program, where no outside SIGCONT can release it.
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    write_errno(report, errno);
    ::_exit(127);
  }
  ::execve(path, argv, envp);
  write_errno(report, errno);
  ::_exit(127);
}

}  // namespace

base::Result<StartedHelper> spawn_helper(const std::string& path,
                                         const std::vector<std::string>& argv,
                                         const Environment& env) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return base::fail("no line to the helper could be made");
  }
  std::vector<std::string> args = argv, envs = entries(env);
  bool nul = has_nul(path);
  for (const auto& t : args) nul = nul || has_nul(t);
  for (const auto& t : envs) nul = nul || has_nul(t);
  if (nul) {
    ::close(pair[0]);
    ::close(pair[1]);
    return base::fail("an argument has a NUL in it");
  }
  std::vector<char*> argp = pointers(args), envp = pointers(envs);

  auto failed = [&](int err) {
    ::close(pair[0]);
    return base::fail("the helper did not start (errno {})", err);
  };
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(pair[1]);
    return failed(err);
  }
  pid_t pid = ::fork();
  if (pid == 0) become_helper(path.c_str(), argp.data(), envp.data(), pair[1], report[1]);
  int fork_err = errno;
  if (pid > 0) ::setpgid(pid, pid);  // also here, so the group exists whichever runs first
  ::close(pair[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return failed(fork_err);
  }
  // The report pipe closes without a word at a successful exec.
  int child_err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    wait_for(pid, 0, status);
    return failed(child_err);
  }
  if (wait_for(pid, 0, status) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    // Ended (or was ended) before its exec finished.
    if (WIFSTOPPED(status)) kill_helper(pid);
    return failed(ESRCH);
  }
  return StartedHelper{pid, pair[0]};
}

base::Status resume_helper(pid_t pid) {
  if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
    return base::fail("the helper did not start (errno {})", errno);
  }
  return {};
}

void kill_helper(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  wait_for(pid, 0, status);
}

std::string run_refused(const Environment& snapshot, const std::string& path,
                        const std::vector<std::string>& argv, std::string_view reason) {
  Environment env;
  for (const auto& [name, value] : snapshot) {
    if (name != "OMBREL_KEY_FD" && name != "OMBREL_KEY_REFUSED") env.emplace_back(name, value);
  }
  env.emplace_back("OMBREL_KEY_REFUSED", std::string(reason));
  if (has_nul(path)) return "a path with a NUL in it";
  for (const auto& a : argv) {
    if (has_nul(a)) return "an argument with a NUL in it";
  }
  std::vector<std::string> args = argv, envs = entries(env);
  for (const auto& e : envs) {
    if (has_nul(e)) return "a setting with a NUL in it";
  }
  std::vector<char*> argp = pointers(args), envp = pointers(envs);
  ::execve(path.c_str(), argp.data(), envp.data());
  return fmt::format("the helper did not start: {}", std::strerror(errno));
}

void relay_signals(pid_t pid, std::shared_ptr<const JobControl> jobs) {
  sigset_t taken = relayed_signals(), job = job_signals();
  sigorset(&taken, &taken, &job);
  for (;;) {
    siginfo_t info{};
    int sig = ::sigwaitinfo(&taken, &info);
    if (sig == SIGCHLD) {
      // Only stops: the helper's end is for `wait_helper` to take.
      siginfo_t stop{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED | WNOHANG) == 0 &&
          stop.si_pid == pid) {
        jobs->helper_stopped(pid, stop.si_status);
      }
    } else if (sig == SIGCONT) {
      jobs->continued(pid);
    } else if (sig > 0) {
      // The helper is in a group of its own: what reached the gatekeeper,
      // sent to it or to its group, reaches the helper only this way.
      ::kill(pid, sig);
    }
  }
}

int wait_helper(pid_t pid) {
  int status = 0;
  if (wait_for(pid, 0, status) != pid) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace key
