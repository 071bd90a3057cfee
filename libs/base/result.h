#pragma once
// The result of an operation that can fail: a value, or the whole sentence the
// person will read.
#include <expected>
#include <string>

#include <fmt/format.h>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// `return base::fail("The file {} is missing.", name);`
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(fmt::format(f, std::forward<Args>(args)...));
}
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace base
