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
  const char byte = static_cast<char>(number);
  (void)!::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void remove_shell_folders_on_signals() {
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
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
    return;  // the default end stays
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
}

}  // namespace vsl_keeper_host::leaving
