// Checks arbitrary text as a published manifest, and its signature text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "follow/fetch.h"
#include "follow/signature.h"

// Tries the input as JSON holding a file entry, then raw as every argument of the signature check,
// even when parsing failed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = base::parse_json(text, "the manifest")) {
    // The entry's signature fills two arguments, so text from the manifest reaches both.
    if (auto file = follow::published_file(*manifest, "abcdef1", "linux-x64"))
      (void)follow::verify("data", file->signature, file->signature);
  }
  (void)follow::verify(text, text, text);
  return 0;
}
