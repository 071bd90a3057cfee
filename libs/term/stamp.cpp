/*
 * Opens the stamp file at most once per process and appends one formatted line to it for each
 * stage.
 */
#include "term/stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vsl_term::stamp {

int file() {
  // The lambda runs on the first call only, so a failed open also leaves -1 for the rest of the
  // process.
  static const int fd = [] {
    const char* path = std::getenv("VSL_STAMPS");
    return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}

void write(int fd, const char* stage) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  char line[96];
  const int n =
      std::snprintf(line, sizeof line, "%s %d %lld\n", stage, static_cast<int>(::getpid()),
                    static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
}

}  // namespace vsl_term::stamp
