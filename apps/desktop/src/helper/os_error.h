#pragma once
// A system error in the helper's words, "<words> (os error N)", the way the
// helper's own messages name one, so the app's texts read alike.
#include <string>
#include <system_error>

namespace helper {

std::string os_error(int err);
std::string os_error(const std::error_code& ec);

}  // namespace helper
