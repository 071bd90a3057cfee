// The GGUF reader takes a downloaded model file: any bytes must give a file
// or a sentence, never a crash, a read past the end or a huge allocation.
#include <cstddef>
#include <cstdint>

#include "platform/speech/gguf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::speech::gguf::File file;
  if (!platform::speech::gguf::parse_into({data, size}, file)) {
    for (const auto& t : file.tensors)
      if (t.offset + t.bytes < t.offset || t.offset + t.bytes > size) __builtin_trap();
  }
  return 0;
}
