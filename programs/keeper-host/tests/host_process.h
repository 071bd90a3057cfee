#pragma once
// Runs the real vsl-keeper-host for the tests: either to its end, or started
// by a short-lived starter process that is gone once the host answered.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace keeper_host_test {

inline std::filesystem::path host_binary() {
  const char* dir = std::getenv("OMBREL_BUILD_DIR");
  return std::filesystem::path(dir ? dir : ".") / "bin" / "vsl-keeper-host";
}

inline std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vsl-kh-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct Finished {
  int status = -1;  // exit status, -1 when killed by a signal
  std::string out, err;
};

// Runs the host with `args` and `input` on standard input, to its end.
inline Finished run_host(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  std::string bin = host_binary().string();
  std::vector<char*> argv{bin.data()};
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::thread errs;
  Finished f;
  errs = std::thread([&] { f.err = read_all(err[0]); });
  f.out = read_all(out[0]);
  errs.join();
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  f.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return f;
}

// A host started the way the helper starts one: a starter process writes the
// configuration, passes on the host's first line and ends. The host lives on.
struct Started {
  std::string line;      // the host's first line, without its newline
  pid_t host_pid = -1;   // from "ready <pid>"
  int starter_status = -1;
};

// `log`, when given, takes the host's standard error, as the session's log.
inline Started start_host(const std::filesystem::path& dir, std::uint32_t id,
                          const std::string& config, const std::filesystem::path& log = {}) {
  int line[2];
  if (::pipe2(line, O_CLOEXEC)) return {};
  std::string bin = host_binary().string(), d = dir.string(), n = std::to_string(id);
  // Everything the starter needs is made before fork: it only makes system calls.
  char* argv[] = {bin.data(), d.data(), n.data(), nullptr};
  std::string log_path = log.string();
  pid_t starter = ::fork();
  if (starter == 0) {
    int in[2], out[2];
    if (::pipe(in) || ::pipe(out)) ::_exit(126);
    pid_t host = ::fork();
    if (host == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
      if (!log_path.empty()) {
        int err = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) ::dup2(err, 2);
      }
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] auto w = ::write(in[1], config.data(), config.size());
    ::close(in[1]);
    char c;
    while (::read(out[0], &c, 1) == 1) {
      [[maybe_unused]] auto x = ::write(line[1], &c, 1);
      if (c == '\n') break;
    }
    ::_exit(0);  // the host is left running without its starter
  }
  ::close(line[1]);
  Started s;
  s.line = read_all(line[0]);
  ::close(line[0]);
  if (!s.line.empty() && s.line.back() == '\n') s.line.pop_back();
  int st = 0;
  ::waitpid(starter, &st, 0);
  s.starter_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (s.line.starts_with("ready ")) s.host_pid = std::atoi(s.line.c_str() + 6);
  return s;
}

// Waits until `done()` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace keeper_host_test
