/*
 * Asks the user's systemd about a service by running the set program with `--user`, and finds and
 * deletes the service's unit file. Each question goes through run, which waits for the program to
 * end and hands back its exit status and error text; act turns these into a Status. The program
 * and the unit folder are settings of the whole process under one mutex, copied out before use so
 * that the lock is not held while a program runs.
 */
#include "login_service/service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/process.h"
#include "base/utf8.h"

extern char** environ;

namespace login_service {
namespace {

struct Settings {
  std::mutex mutex;
  std::string program = "systemctl";
  std::optional<std::filesystem::path> units;
  // Tells a folder set to none from one never set: after set_unit_folder(nullopt), unit_folder
  // gives none and does not fall back to the user's folders.
  bool units_set = false;
};
Settings& settings() {
  static Settings value;
  return value;
}

// How one run of the program went.
struct Ran {
  std::optional<std::string> not_started;  // the system's error text
  int status = -1;                         // the exit status, -1 after a signal
  std::string err;                         // its standard error
};

Ran run(const std::vector<std::string>& args) {
  Ran ran;
  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers lead into the strings of argv, so argv must not change until the spawn is done.
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy made onto descriptor 2
  // lacks that flag and stays open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ran.not_started = std::strerror(errno);
    return ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  int spawned = 0;
  {
    auto starting = base::starting_process();
    spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    // posix_spawnp returns the error number itself, so errno is not asked here.
    ran.not_started = std::strerror(spawned);
    return ran;
  }
  char buf[4096];
  // The read ends when the last write end closes, which is why this process closed its own first.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 64 KiB the text is dropped but still read, so the program never blocks on a full pipe.
    // The size is checked before the append: 65535 bytes may still grow by 4096 to 69631.
    if (ran.err.size() < (1u << 16)) ran.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string error_text(const Ran& ran) {
  return std::string(base::trim_space(base::utf8::sanitize(ran.err)));
}

base::Status act(const std::string& verb, const std::string& label) {
  auto ran = run({"--user", verb, unit_of(label)});
  if (ran.not_started) return base::fail(*ran.not_started);
  // A program ended by a signal has status -1 and fails here too, with an empty text if it wrote
  // nothing.
  if (ran.status != 0) return base::fail(error_text(ran));
  return {};
}

}  // namespace

void set_program(std::string path) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.program = std::move(path);
}

std::string program() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return s.program;
}

void set_unit_folder(std::optional<std::filesystem::path> folder) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.units = std::move(folder);
  s.units_set = true;
}

std::optional<std::filesystem::path> unit_folder() {
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    if (s.units_set) return s.units;
  }
  // Only an absolute path counts: "/cfg" gives "/cfg/systemd/user", while an empty or relative
  // value is passed over for the home folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "systemd" / "user";
  // The system's home folder of this user, not what the environment says.
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
    return std::filesystem::path(user->pw_dir) / ".config" / "systemd" / "user";
  return std::nullopt;
}

std::string unit_of(const std::string& label) {
  return label + ".service";
}

std::optional<std::filesystem::path> unit_file(const std::string& label) {
  auto folder = unit_folder();
  if (!folder) return std::nullopt;
  return *folder / unit_of(label);
}

bool service_loaded(const std::string& label) {
  // "status" ends with 0 only for a unit that is active.
  auto ran = run({"--user", "--quiet", "status", unit_of(label)});
  return !ran.not_started && ran.status == 0;
}

base::Status restart_service(const std::string& label) {
  return act("restart", label);
}

base::Status stop_service(const std::string& label) {
  return act("stop", label);
}

base::Status remove_service(const std::string& label) {
  if (service_loaded(label)) {
    auto ran = run({"--user", "stop", unit_of(label)});
    if (ran.not_started) return base::fail(*ran.not_started);
    // A failed stop matters only while the unit still runs; if it has ended anyway, the deletion
    // goes on. On this failure the unit file stays.
    if (ran.status != 0 && service_loaded(label))
      return base::fail("systemd would not stop {}: {}", label, error_text(ran));
  }
  if (auto file = unit_file(label)) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to nowhere is still found and deleted. If
    // the file vanishes in between, remove returns false without an error, which is no failure.
    if (std::filesystem::exists(std::filesystem::symlink_status(*file, ec)) &&
        !std::filesystem::remove(*file, ec) && ec)
      return base::fail("could not remove {}: {}", file->string(), ec.message());
  }
  return {};
}

bool helper_loaded() {
  return service_loaded(kHelperLabel);
}

}  // namespace login_service
