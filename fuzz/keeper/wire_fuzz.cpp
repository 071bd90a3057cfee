// Decodes arbitrary bytes as a stream of keeper wire frames, delivered in
// chunks of a size the input chooses, as the reader of a connection would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "keeper/wire.h"

namespace {

// Hands out at most `chunk` bytes per read, like a socket under load.
class Chunks final : public vsl_keeper::wire::Stream {
 public:
  Chunks(std::string_view bytes, std::size_t chunk) : rest_(bytes), chunk_(chunk) {}
  ssize_t read_some(char* into, std::size_t max) override {
    std::size_t n = std::min({max, chunk_, rest_.size()});
    std::memcpy(into, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Chunks stream(bytes, 1 + data[0] % 64);
  for (;;) {
    std::size_t before = stream.left();
    auto m = vsl_keeper::wire::read(stream);
    if (!m) break;
    // A frame read back out must encode to exactly the bytes it came from.
    std::string again = vsl_keeper::wire::encode(m->kind, m->payload);
    if (again.size() != before - stream.left() ||
        bytes.substr(bytes.size() - before, again.size()) != again)
      std::abort();
    if (auto v = vsl_keeper::wire::json(m->kind, m->payload); v && m->kind != 1) std::abort();
  }
  return 0;
}
