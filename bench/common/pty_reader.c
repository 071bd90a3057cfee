/*
 * Runs cat on a new pseudo-terminal and drains the master end until a read fails. The clock runs
 * from just before the fork to that last read, so closing the terminal and reaping the child stay
 * outside the time.
 */
#include "pty_reader.h"

#include <errno.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double bench_pty_reader_cat(const char* file, unsigned short cols, unsigned short rows) {
  static char buf[BENCH_PTY_READ_BYTES];
  struct winsize size = {.ws_row = rows, .ws_col = cols};
  int fd = -1;
  double start = now();
  pid_t pid = forkpty(&fd, NULL, NULL, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    execlp("cat", "cat", file, (char*)NULL);
    _exit(127);
  }
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break; /* EIO: the program ended and the terminal closed */
  }
  double secs = now() - start;
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  /* A failed exec (exit 127) or death by a signal gives -1, however long it ran. */
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}
