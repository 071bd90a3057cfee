// Reads every entry of arbitrary bytes as a gzip-compressed tar stream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "follow/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  follow::tar::Reader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 10000; ++i) {
    auto next = reader.next();
    if (!next || !*next) break;
    if (i % 2 && !reader.read_data([](std::string_view) { return base::Status{}; })) break;
  }
  return 0;
}
