// prefs.json: whatever reads, writes back to a text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prefs/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = prefs::read(text);
  if (p) {
    std::string written = prefs::write(*p);
    auto again = prefs::read(written);
    if (!again || !(*again == *p) || prefs::write(*again) != written) std::abort();
  }
  return 0;
}
