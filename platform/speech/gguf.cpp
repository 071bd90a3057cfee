#include "platform/speech/gguf.h"

namespace platform::speech::gguf {

base::Result<File> parse(std::span<const std::uint8_t> bytes) {
  File file;
  if (auto error = parse_into(bytes, file)) return base::fail(std::move(*error));
  return file;
}

base::Result<File> read(const std::filesystem::path& path) {
  File file;
  if (auto error = read_into(path, file)) return base::fail(std::move(*error));
  return file;
}

}  // namespace platform::speech::gguf
