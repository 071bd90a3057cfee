/*
 * Starts a program on a new pseudo-terminal and returns its pid with the master descriptor. spawn
 * finds the program, opens both ends, forks, and waits on a pipe that tells whether execve worked,
 * so a failed start is reported as an error and not as a child that dies at once. stop undoes a
 * successful spawn: it kills and reaps the child and closes the master.
 */
#include "term/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/process.h"

namespace vsl_term::pty {
namespace {

std::string why(int err) { return std::strerror(err); }

// The program's path: as given when it holds a "/", else the first executable
// of that name along PATH.
std::optional<std::string> resolve(const std::string& program, const std::string& path_var) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view rest = path_var;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current directory, as in "/bin::/usr/bin".
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void stop(Child& child) {
  // The guard matters: kill with 0 or -1 would signal a whole group or every process it may reach.
  // Waiting afterwards keeps the child from staying a zombie.
  if (child.pid > 0) {
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (child.master >= 0) ::close(child.master);
  child = Child{};
}

bool set_size(int master, std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  return ::ioctl(master, TIOCSWINSZ, &ws) == 0;
}

base::Result<Child> spawn(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::optional<std::string>& cwd, std::uint16_t cols,
                          std::uint16_t rows) {
  if (argv.empty()) return base::fail("No program to start.");
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [k, v] : env)
    if (k == "PATH") path_var = v;
  auto program = resolve(argv[0], path_var);
  if (!program) return base::fail("{}: {}", argv[0], why(ENOENT));

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return base::fail("Could not open a pseudo-terminal: {}", why(errno));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    // Saved first, since close may change errno.
    int e = errno;
    ::close(master);
    return base::fail("Could not open a pseudo-terminal: {}", why(e));
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int e = errno;
    ::close(master);
    return base::fail("Could not open a pseudo-terminal: {}", why(e));
  }
  // Set before the fork, so the program finds the right size from its start.
  set_size(master, cols, rows);

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls run.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // Pointers are taken only once env_text is complete, as its growth could move the strings they
  // point to.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  int report[2];
  // Close-on-exec makes this a success signal: a working execve closes the write end and the
  // parent reads end of file, while a failure sends errno.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(master);
    ::close(slave);
    return base::fail("Could not start {}: {}", argv[0], why(e));
  }

  // Held until the child has run its program: the report pipe closes then.
  auto starting = base::starting_process();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(master);
    ::close(slave);
    ::close(report[0]);
    ::close(report[1]);
    return base::fail("Could not start {}: {}", argv[0], why(e));
  }
  if (pid == 0) {
    // A blocked mask and ignored signals outlive execve, so both are reset for the new program.
    // setsid then comes before TIOCSCTTY, because only a session leader can take a controlling
    // terminal.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    if (cwd && ::chdir(cwd->c_str()) != 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(program->c_str(), args.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffers copied from the
    // parent.
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(slave);
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  // The parent's write end must be closed by now, or this read would never see end of file.
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  starting.unlock();
  ::close(report[0]);
  // A whole int is the child's errno, so that child is reaped here; zero bytes mean the program is
  // running.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return base::fail("Could not start {}: {}", argv[0], why(child_errno));
  }
  return Child{pid, master};
}

}  // namespace vsl_term::pty
