/*
 * Prints the message by its length, so it needs no terminating null, then aborts.
 */
#include "tessin/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tessin {

void fatal(std::string_view message) {
  std::fprintf(stderr, "tessin: internal error: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessin
