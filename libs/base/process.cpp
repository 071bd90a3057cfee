/*
 * Runs a program to its end, and keeps process starts apart from program-file writes with one
 * reader-writer lock: starts share it, a write holds it alone. `exit_status` holds the shared side
 * only around the spawn, not the wait, so a long-running child does not hold up writers.
 */
#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace base {
namespace {

std::shared_mutex& program_files() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace

std::shared_lock<std::shared_mutex> starting_process() {
  return std::shared_lock(program_files());
}

std::unique_lock<std::shared_mutex> writing_program() {
  return std::unique_lock(program_files());
}

std::optional<int> exit_status(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  // The spawn call takes pointers to writable strings, so `copies` must stay alive and unchanged
  // while `args` is in use.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = [&] {
    auto starting = starting_process();
    return ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  }();
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  pid_t r;
  // A signal can interrupt the wait; giving up then would lose the status and leave the child
  // unreaped.
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace base
