// The kept layout file and a session's facts file: whatever reads, writes
// back to a text that reads as the same record (its maps in any order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kept/saved.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto saved = kept::read_saved(text)) {
    const std::string written = kept::write_saved(*saved);
    auto again = kept::read_saved(written);
    if (!again || !(*again == *saved)) std::abort();
  }
  (void)kept::read_record(text);
  return 0;
}
