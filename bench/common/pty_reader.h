#pragma once
// The limit of the terminal path: `cat` of a file on a pseudo-terminal whose
// other end is read in 64 KiB reads and discarded, with nothing parsed or
// drawn. A pane or a kept session moving the same bytes cannot beat it.
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace bench {

// Seconds from the start of `cat file` to the end of its output (the read
// that finds the terminal closed), or nothing when the terminal could not
// be made. The terminal is `cols` × `rows`, as the measured panes are.
inline std::optional<double> pty_reader_cat(const std::string& file, unsigned short cols = 80,
                                            unsigned short rows = 24) {
  winsize size{rows, cols, 0, 0};
  int fd = -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::forkpty(&fd, nullptr, nullptr, &size);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  static char buf[64 << 10];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the program ended and the terminal closed
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return secs;
}

}  // namespace bench
