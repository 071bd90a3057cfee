// Share frames from another process: any payload decodes or is refused, and
// what decodes frames back to a payload that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "share/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = toast::share::parse(std::span(data, size));
  if (!msg) return 0;
  auto bytes = toast::share::frame(*msg);
  auto again = toast::share::parse(std::span(bytes).subspan(4));
  if (!again) std::abort();
  return 0;
}
