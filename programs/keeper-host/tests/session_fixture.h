#pragma once
// A test fixture that starts real hosts in a folder of its own and kills
// whatever is left of them at the end.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_process.h"
#include "keeper/dir.h"

namespace keeper_host_test {

// An interactive bash without start-up files and with a plain prompt (bash
// sets its own PS1 at start, so the prompt command sets ours).
inline nlohmann::json bash_session(int cols = 80, int rows = 24) {
  using nlohmann::json;
  // Built as arrays explicitly: a list of string pairs would become an object.
  json env = json::array({json::array({"PROMPT_COMMAND", "PS1='$ '"}), json::array({"HISTFILE", "/dev/null"})});
  return {{"cols", cols}, {"rows", rows}, {"command", {"/bin/bash", "--norc", "--noprofile", "-i"}}, {"env", env}};
}

inline std::string bash_config(int cols = 80, int rows = 24) { return bash_session(cols, rows).dump(); }

// Running, not merely a zombie waiting for whoever adopted it.
inline bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_folder() / "keeper"; }
  void TearDown() override {
    for (int fd : hosts) {
      ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      ::close(fd);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir.parent_path(), ec);
  }
  Started start(std::uint32_t id, const std::string& config,
                const std::filesystem::path& log = {}) {
    Started s = start_host(dir, id, config, log);
    keep(s.host_pid);
    return s;
  }
  // A host to end with the test, held by a descriptor of its process taken
  // while it runs: once a host has ended, the system gives its number to
  // other programs, which a kill by number would hit.
  void keep(pid_t pid) {
    if (pid <= 0) return;
    // Called through syscall(): the C library's header of these lacks C linkage.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) hosts.push_back(fd);
  }
  std::filesystem::path sock(std::uint32_t id) const { return vsl_keeper::dir::sock_path(dir, id); }

  std::filesystem::path dir;
  std::vector<int> hosts;  // process descriptors
};

}  // namespace keeper_host_test
