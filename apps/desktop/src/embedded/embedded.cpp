/*
 * Finds a page file by key in a sorted table and inflates it afresh on each call, keeping no
 * cache. An absent key and a stream that fails to decode both give nullopt.
 */
#include "embedded/embedded.h"

#include <algorithm>

#include <brotli/decode.h>

namespace embedded {

std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(size);
  unsigned char buffer[4096];
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  BrotliDecoderResult r;
  do {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Input left over means bytes follow the end of the stream, and a stream cut short ends the loop
  // asking for more input; both are refused.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> Table::get(std::string_view key) const {
  const File* end = data_.files + data_.count;
  // Binary search, so the files must stay sorted by key.
  const File* it = std::lower_bound(data_.files, end, key, [](const File& f, std::string_view k) { return f.key < k; });
  if (it == end || it->key != key) return std::nullopt;
  return decompress(it->data, it->size);
}

}  // namespace embedded
