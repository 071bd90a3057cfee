// The server's app file: any body is read into a file or a refusal, never a crash.
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "server/server_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = server::parse(base::utf8::sanitize(text));
  if (file) {
    (void)file->update_url("https://a.example", "macos");
    (void)file->wanted_version("macos");
  }
  return 0;
}
