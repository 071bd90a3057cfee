#include "keeper-host/leaving.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "term/shell.h"

namespace vsl_keeper_host::leaving {
namespace {

// The handler only passes the signal on; the folders are removed on a
// thread, where removing files is allowed.
int pipe_fds[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  if (!pass_on(number)) {
    ::signal(number, SIG_DFL);
    ::raise(number);
  }
  errno = saved;
}

}  // namespace

bool pass_on(int number) {
  if (pipe_fds[1] < 0) return false;
  const char byte = static_cast<char>(number);
  return ::write(pipe_fds[1], &byte, 1) == 1;
}

void remove_shell_folders_on_signals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pipe_fds[0] = fds[0];
  try {
    std::thread([] {
      char byte = 0;
      ssize_t n;
      while ((n = ::read(pipe_fds[0], &byte, 1)) < 0 && errno == EINTR) {
      }
      if (n != 1) return;
      vsl_term::shell::remove_temp_dirs();
      // Ended by the signal after all, as without this handler.
      const int number = static_cast<unsigned char>(byte);
      ::signal(number, SIG_DFL);
      ::raise(number);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;  // the default end stays
  }
  pipe_fds[1] = fds[1];  // only once a thread reads the other end
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
}

}  // namespace vsl_keeper_host::leaving
