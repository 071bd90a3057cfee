/*
 * Spawns a program, waits for it and returns its exit code; a non-zero code is a result, while
 * failing to start, failing to be waited for or dying by a signal is an error.
 */
#include "ombrels/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

#include "base/process.h"

namespace ombrels {

base::Result<int> run_program(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // none of the app's files go with it
  // `argv` points into these strings, so `copy` must be complete before the pointers are taken and
  // must outlive the spawn. The program's name is its own first argument.
  std::vector<std::string> copy{program};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A program named without a slash is looked up on PATH, as a shell would.
  int rc = 0;
  {
    // Held only around the spawn, not during the wait.
    auto starting = base::starting_process();
    rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawnp` returns the error number itself and need not set `errno`.
  if (rc != 0) return base::fail("{}: {}", program, std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal to this process can interrupt the wait while the child still runs, so EINTR just
    // waits again.
    if (errno != EINTR) return base::fail("{}: {}", program, std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return base::fail("{} was stopped", program);
  return WEXITSTATUS(status);
}

}  // namespace ombrels
