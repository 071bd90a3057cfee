// Reads every entry of a helper archive. The input is the tar stream itself,
// gzip-compressed here before it is read, so mutations reach the tar reader's
// headers, long names and pax records rather than dying in the gzip check;
// the same bytes are also read as they are, for the gzip layer itself.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "follow/tar.h"

namespace {

std::string gzip(std::string_view plain) {
  z_stream z{};
  // 16 + 15 window bits: a gzip wrapper; level 1, as compressing is not what is fuzzed.
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

void read_all(std::string_view gz) {
  follow::tar::Reader reader(gz);
  for (int i = 0; i < 10000; ++i) {
    auto next = reader.next();
    if (!next || !*next) break;
    if (i % 2 && !reader.read_data([](std::string_view) { return base::Status{}; })) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_all(gzip(bytes));
  read_all(bytes);
  return 0;
}
