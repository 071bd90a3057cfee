// One key-channel request line against a scratch keychain.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "key/key_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made on the first input and kept for the life of the process, so later requests meet whatever
  // state earlier ones left in the keychain.
  static key::KeychainHandle handle = [] {
    // mkdtemp writes the chosen name into this array.
    char tmpl[] = "/tmp/key-request-fuzz-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    auto h = key::open_keychain(dir + "/fuzz.keychain");
    if (!h) std::abort();
    return std::move(*h);
  }();
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.size() > key::kMaxRequestBytes) return 0;
  key::answer_request(line, handle);
  return 0;
}
