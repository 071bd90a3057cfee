/*
 * Turns an errno value into an Error: the switch picks only the category, while the system's text
 * and the number are kept in every case, so a value without a case still arrives as Other with its
 * own message.
 */
#include "keeper/error.h"

#include <cerrno>
#include <cstring>

namespace vsl_keeper {

Error sys_error(int err) {
  Category c = Category::Other;
  switch (err) {
    case ENOENT:
      c = Category::NotFound;
      break;
    case EACCES:
    case EPERM:
      c = Category::PermissionDenied;
      break;
    case ECONNREFUSED:
      c = Category::ConnectionRefused;
      break;
    case ECONNRESET:
      c = Category::ConnectionReset;
      break;
    case EPIPE:
      c = Category::BrokenPipe;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      c = Category::InvalidInput;
      break;
    case ETIMEDOUT:
      c = Category::TimedOut;
      break;
    case EAGAIN:
      c = Category::WouldBlock;
      break;
    default:
      break;
  }
  return Error{c, std::strerror(err), err};
}

}  // namespace vsl_keeper
