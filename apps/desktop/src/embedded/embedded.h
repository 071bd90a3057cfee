#pragma once
// A table of page files compiled into the program: each file one Brotli
// stream under its key ("/" and the file name), with the content-security
// hash sources computed when the table was built.
//
// The embedded module serves lookups from such tables; its build-time tool
// (embed-pages) makes them from a folder of built page files.
// Tier: foundation — uses only other foundation modules.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/assets/assets.h"

namespace embedded {

struct File {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;  // stored (compressed) length
};

// A table's files sorted by key, as the build tool writes them.
struct TableData {
  const File* files;
  std::size_t count;
  framework::assets::CspHashes hashes;
};

class Table : public framework::assets::Assets {
 public:
  explicit Table(const TableData& data) : data_(data) {}
  // The plain bytes, or none when the key is absent or its stream is bad.
  std::optional<std::string> get(std::string_view key) const override;
  const framework::assets::CspHashes& csp_hashes() const override { return data_.hashes; }
  std::size_t size() const { return data_.count; }

 private:
  const TableData& data_;
};

// The app's own page files (the screens page, the terminal page and its
// font), built into the program.
const TableData& pages();

// The sealed page shells of the local page server ("/sealed-frame.html",
// "/sealed-board.html", "/sealed-site.html"), built into the program.
const TableData& sealed();

// Decompresses one Brotli stream with fixed 4,096-byte working buffers.
std::optional<std::string> decompress(const unsigned char* data, std::size_t size);

}  // namespace embedded
