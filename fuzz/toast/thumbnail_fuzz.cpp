// Thumbnail decoding: PNG and JPEG bytes from anywhere must decode within
// the limits or fail with a message, and a decoded picture must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  for (auto decode : {toast::protocol::decode_png, toast::protocol::decode_jpeg}) {
    auto pic = decode(bytes);
    if (!pic) continue;
    if (pic->width == 0 || pic->height == 0 || pic->width > 4096 || pic->height > 4096 ||
        pic->pixels.size() != std::size_t{pic->width} * pic->height * 4)
      std::abort();
    auto small = toast::protocol::shrink(std::move(*pic));
    if (small.width > 1144 || small.height > 480) std::abort();
  }
  return 0;
}
