// What the tests that check the modes of the files and folders the code
// makes share: a path's permission bits, and a umask opened to 000 for the
// test and put back however it ends.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace support {

// The permission bits of `p`, following a link; 0 when it cannot be read.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct OpenUmask {
  mode_t was = ::umask(0);
  ~OpenUmask() { ::umask(was); }
  OpenUmask() = default;
  OpenUmask(const OpenUmask&) = delete;
  OpenUmask& operator=(const OpenUmask&) = delete;
};

}  // namespace support
