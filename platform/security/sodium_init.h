#pragma once
// libsodium must be initialised once before its first use.
#include <sodium.h>

#include <cstdlib>

namespace security {

inline void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be signed
    return true;
  }();
  (void)ready;
}

}  // namespace security
