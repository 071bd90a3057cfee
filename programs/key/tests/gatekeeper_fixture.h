#pragma once
// Runs the built gatekeeper against fake helpers in a scratch folder: a signed
// copy of the gatekeeper, helpers signed by the maker or by someone else, and
// the keychain file of the scratch folder.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/security/code.h"
#include "platform/security/code_signing.h"

namespace key_test {

namespace fs = std::filesystem;

inline void base_write(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

inline fs::path build_bin(const char* name) {
  const char* dir = std::getenv("OMBREL_BUILD_DIR");
  return fs::path(dir ? dir : ".") / "bin" / name;
}

struct Ended {
  int status = -1;  // the exit status, or 128 plus the signal
  std::string out, err;
};

// A started program with its standard output and error on pipes.
class Child {
 public:
  pid_t pid = -1;

  static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const fs::path& cwd, std::function<void()> in_child = {}) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> ap, ep;
    for (auto& s : a) ap.push_back(s.data());
    for (auto& s : e) ep.push_back(s.data());
    ap.push_back(nullptr);
    ep.push_back(nullptr);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(120);
      if (in_child) in_child();
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // only what the test means to pass
      execve(ap[0], ap.data(), ep.data());
      _exit(121);
    }
    close(out[1]);
    close(err[1]);
    c.out_ = out[0];
    c.err_ = err[0];
    return c;
  }

  // The next line of standard output, or nullopt at its end.
  // The next line of standard output; nothing at its end, or when a `limit`
  // in milliseconds passes with no more of it.
  std::optional<std::string> line(int limit = -1) {
    for (;;) {
      std::size_t lf = out_buf_.find('\n');
      if (lf != std::string::npos) {
        std::string l = out_buf_.substr(0, lf);
        out_buf_.erase(0, lf + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, limit) == 0) return std::nullopt;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out_buf_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True while the program has not ended (it is not reaped here).
  bool running() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  Ended finish() {
    Ended e;
    e.out = out_buf_;
    std::string* into[2] = {&e.out, &e.err};
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
      poll(fds, 2, -1);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
        } else {
          into[i]->append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    e.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return e;
  }

 private:
  int out_ = -1, err_ = -1;
  std::string out_buf_;
};

class GatekeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ombrel-key-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "helper");
    gate_ = dir_ / "bin" / "ombrel-key";
    fs::copy_file(build_bin("ombrel-key"), gate_);
    ASSERT_TRUE(security::sign_code(gate_, "dev.ombrel.key", maker_));
    keychain_ = dir_ / "data" / "ombrel" / "keychains" / "login.keychain";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of the fake helper at helper/<name>, signed under `identifier` by
  // `who` (unsigned when null).
  fs::path helper(const std::string& name, const std::string& identifier,
                  const security::SigningIdentity* who) {
    fs::path p = dir_ / "helper" / name;
    fs::copy_file(build_bin("key_fake_helper"), p, fs::copy_options::overwrite_existing);
    if (who) {
      EXPECT_TRUE(security::sign_code(p, identifier, *who));
    }
    return p;
  }
  fs::path vouched() { return helper("ombrel", "ombrel", &maker_); }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(),
                                  "XDG_DATA_HOME=" + (dir_ / "data").string()};
    e.insert(e.end(), session_env_.begin(), session_env_.end());
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  // Runs `gatekeeper args…` to its end.
  Ended gatekeeper(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {}, const fs::path& gate = {}) {
    return start(args, extra_env, gate).finish();
  }
  Child start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
              const fs::path& gate = {}, std::function<void()> in_child = {}) {
    std::vector<std::string> argv = {(gate.empty() ? gate_ : gate).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child::start(argv, env(extra_env), cwd_.empty() ? dir_ : cwd_, std::move(in_child));
  }

  // What the gatekeeper says when it keeps the default keychain in its file:
  // the tests' environment names no session bus, so no Secret Service answers.
  std::string fallback() const {
    return "ombrel-key: no Secret Service answers, so the keys are kept in the file " +
           keychain_.string() + "\n";
  }

  // The lines of `out` that begin with `prefix`, without it.
  static std::vector<std::string> lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t lf = out.find('\n', at);
      std::string l = out.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      if (l.starts_with(prefix)) found.push_back(l.substr(prefix.size()));
      at = lf == std::string::npos ? out.size() : lf + 1;
    }
    return found;
  }
  static std::optional<std::string> env_value(const std::string& out, const std::string& name) {
    for (const auto& e : lines(out, "env " + name + "=")) return e;
    return std::nullopt;
  }

  fs::path dir_, gate_, keychain_, cwd_;
  std::vector<std::string> session_env_;  // given to every program the test runs
  security::SigningIdentity maker_ = security::SigningIdentity::generate("Maker");
  security::SigningIdentity other_ = security::SigningIdentity::generate("Someone else");
};

}  // namespace key_test
