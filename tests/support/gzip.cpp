/*
 * Compresses the whole input with a single deflate call, into a string sized beforehand for the
 * worst case.
 */
#include "gzip.h"

#include <zlib.h>

namespace support {

std::string gzip(std::string_view plain) {
  z_stream z{};
  // 16 + 15 window bits: a gzip wrapper.
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Must follow deflateInit2: the bound depends on the wrapper and level set there.
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // avail_out now counts unused bytes: 100 allocated with 60 left keeps 40.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace support
