// Reads every entry of a helper archive. The input is the tar stream itself,
// gzip-compressed here before it is read, so mutations reach the tar reader's
// headers, long names and pax records rather than dying in the gzip check;
// the same bytes are also read as they are, for the gzip layer itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "follow/tar.h"
#include "gzip.h"

namespace {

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
  read_all(support::gzip(bytes));
  read_all(bytes);
  return 0;
}
