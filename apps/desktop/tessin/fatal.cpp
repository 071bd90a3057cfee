#include "tessin/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tessin {
namespace {
FatalHandler handler = nullptr;
}

void set_fatal_handler(FatalHandler h) {
  handler = h;
}

void fatal(std::string_view message) {
  if (handler) handler(message);
  std::fprintf(stderr, "tessin: internal error: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessin
