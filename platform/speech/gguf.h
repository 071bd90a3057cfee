#pragma once
// Reader of GGUF model files: the header, the metadata and the tensor table.
// Every length and count read from the file is checked against what is left
// of it before anything is allocated, so a damaged file is refused with a
// sentence, never read past its end.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "platform/speech/gguf_file.h"

namespace platform::speech::gguf {

// Reads a whole file held in memory.
base::Result<File> parse(std::span<const std::uint8_t> bytes);

// Reads the header, metadata and tensor table of a file on disk without
// reading its tensor data.
base::Result<File> read(const std::filesystem::path& path);

}  // namespace platform::speech::gguf
