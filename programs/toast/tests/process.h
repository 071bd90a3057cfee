#pragma once
// Runs the real tostary binary (or its recording test build) with pipes on its
// standard input, output and error, and optionally a control pipe for the
// recording back end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace toast::testing {

// The program itself, or its test build with the recording back end.
inline std::string tostary_path(bool recording = false) {
  return std::string(std::getenv("OMBREL_BUILD_DIR")) +
         (recording ? "/bin/tostary-recording" : "/bin/tostary");
}

class Process {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool control = false;  // a pipe on descriptor 3, named by TOSTARY_RECORD_CONTROL_FD
  };

  explicit Process(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                   bool control = false)
      : Process(Options{std::move(args), std::move(env), control}) {}

  explicit Process(Options o) {
    int in[2], out[2], err[2], ctl[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
    if (o.control && ::pipe2(ctl, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (o.control) {
      posix_spawn_file_actions_adddup2(&fa, ctl[0], 3);
      o.env["TOSTARY_RECORD_CONTROL_FD"] = "3";
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (!o.env.count(s.substr(0, s.find('=')))) env_strings.push_back(s);
    }
    for (auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The recording back end stands in for the screen where a test asks for it.
    std::string path = tostary_path(o.env.count("TOSTARY_RECORD") > 0);
    argv.push_back(path.data());
    for (auto& a : o.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program may end before it has read all its input (once its output
    // is closed, say): a write to it then fails with EPIPE, which `send` takes,
    // instead of SIGPIPE ending the test. The program starts with the default.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    in_ = in[1], out_ = out[0], err_ = err[0];
    if (o.control) ::close(ctl[0]), ctl_ = ctl[1];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {in_, out_, err_, ctl_})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return pid_; }
  void send(const std::string& line) { write_all(in_, line + "\n"); }
  void send_raw(const std::string& bytes) { write_all(in_, bytes); }
  void control(const std::string& line) { write_all(ctl_, line + "\n"); }
  void close_stdin() {
    ::close(in_);
    in_ = -1;
  }
  void close_stdout() {
    ::close(out_);
    out_ = -1;
  }

  // The next line of standard output, or nothing at its end or after `wait`
  // (a bound for a broken program, far beyond what a busy machine takes).
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Every remaining line until standard output ends.
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    while (auto l = line()) lines.push_back(*l);
    return lines;
  }

  std::string stderr_text() {
    std::string all;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0)
      all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  // The exit status (or 128 + signal).
  int wait() {
    if (!status_) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return *status_;
  }

 private:
  static void write_all(int fd, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::write(fd, s.data() + at, s.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, ctl_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

}  // namespace toast::testing
