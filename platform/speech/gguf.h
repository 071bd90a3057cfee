#pragma once
// Reader of GGUF model files: the header, the metadata and the tensor table.
// Every length and count read from the file is checked against what is left
// of it before anything is allocated, so a damaged file is refused with a
// sentence, never read past its end.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace platform::speech::gguf {

// Value types of the metadata, numbered as the file stores them.
enum class Type : std::uint32_t {
  U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7,
  String = 8, Array = 9, U64 = 10, I64 = 11, F64 = 12,
};

// An array whose elements are not strings: only its element type and length
// are kept (a model's numeric arrays are large and nothing here reads them).
struct NumberArray {
  Type type;
  std::uint64_t count;
};

using Value = std::variant<std::uint64_t, std::int64_t, double, bool, std::string,
                           std::vector<std::string>, NumberArray>;

struct Tensor {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;  // from the start of the data section
  std::uint64_t bytes = 0;   // size of its data
};

struct File {
  std::uint32_t version = 0;
  std::map<std::string, Value, std::less<>> metadata;
  std::vector<Tensor> tensors;
  std::uint64_t data_offset = 0;  // where the tensor data begins in the file

  // The text under `key`, when it is a string.
  std::optional<std::string> text(std::string_view key) const;
  // The string list under `key`, when it is an array of strings.
  const std::vector<std::string>* texts(std::string_view key) const;
};

// Reads a whole file held in memory.
base::Result<File> parse(std::span<const std::uint8_t> bytes);

// Reads the header, metadata and tensor table of a file on disk without
// reading its tensor data.
base::Result<File> read(const std::filesystem::path& path);

}  // namespace platform::speech::gguf
