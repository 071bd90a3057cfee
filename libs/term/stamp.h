#pragma once
// Timestamps along a key's way to its echo on screen, for the key-to-pixel
// benchmark. With VSL_STAMPS naming a file, each stage appends one line
// "<stage> <pid> <monotonic ns>" to it (one write, so lines of several
// threads and processes never mix); without it a stage costs a load and a
// branch. The variable is read once per process.
namespace vsl_term::stamp {

int file();  // the stamp file's descriptor, or -1 when stamps are off
void write(int fd, const char* stage);

inline void at(const char* stage) {
  if (const int fd = file(); fd >= 0) write(fd, stage);
}

}  // namespace vsl_term::stamp
