/*
 * Puts an errno value or a std::error_code into one shape, such as "No such file or directory (os
 * error 2)".
 */
#include "helper/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace helper {

std::string os_error(int err) {
  const char* words = ::strerrordesc_np(err);
  return fmt::format("{} (os error {})", words ? words : "Unknown error", err);
}

std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace helper
