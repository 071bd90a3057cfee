#pragma once
// A real Secret Service for one test: gnome-keyring-daemon on a session bus of
// its own (dbus-run-session), its login keyring made and unlocked with a test
// password, its files under the test's data folder. The bus, and with it the
// daemon, ends when the session is dropped.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace security_test {

class SecretSession {
 public:
  // `home` and `data_home` become the daemon's HOME and XDG_DATA_HOME.
  SecretSession(const std::filesystem::path& home, const std::filesystem::path& data_home) {
    const std::filesystem::path runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    int hold[2], out[2];
    if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + data_home.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string()};
    // The address once the daemon has its name on the bus; then the session
    // lasts until the test closes its end of `hold`.
    const char* script =
        "printf %s test-password | gnome-keyring-daemon --unlock --components=secrets "
        "--daemonize >/dev/null || exit 1\n"
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"\n"
        "exec cat >/dev/null\n";
    std::vector<std::string> argv = {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(hold[0], 0);
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
    ::close(hold[0]);
    ::close(out[1]);
    hold_ = hold[1];
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
  }
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;
  ~SecretSession() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Empty when the session did not start.
  const std::string& address() const { return address_; }
  // The environment entries that reach this Secret Service.
  std::string bus_entry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string address_;
};

}  // namespace security_test
