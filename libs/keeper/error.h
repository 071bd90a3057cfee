#pragma once
// Errors of the keeper library: a category callers can test (a missing socket,
// a refused connection, a time-out) and the text a person reads.
#include <expected>
#include <string>

namespace vsl_keeper {

enum class Category {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  BrokenPipe,
  InvalidInput,
  InvalidData,
  Unsupported,
  TimedOut,
  WouldBlock,
  UnexpectedEof,
  WriteZero,
  Other,
};

struct Error {
  Category category = Category::Other;
  std::string text;
  int code = 0;  // the system's error number, when the system reported it
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Category category, std::string text) {
  return std::unexpected(Error{category, std::move(text), 0});
}

// The system's error `err` (an errno value) with its category and text.
Error sys_error(int err);
inline std::unexpected<Error> fail_sys(int err) {
  return std::unexpected(sys_error(err));
}

}  // namespace vsl_keeper
