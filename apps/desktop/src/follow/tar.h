#pragma once
// A reader of gzip-compressed tar archives (ustar, GNU and pax forms), entry
// by entry, the decompressed stream never held whole. GNU long-name and
// long-link records and pax per-file headers are folded into the entry they
// describe; every other record is an entry of its own, so the caller decides
// which kinds it takes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace follow::tar {

struct Entry {
  std::string name;  // as recorded (pax or GNU long names applied)
  char type = '0';   // the type flag; '\0' reads as '0'
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
  std::uint64_t size = 0;
  bool file() const { return type == '0' && !name.ends_with('/'); }
  bool directory() const { return type == '5' || (type == '0' && name.ends_with('/')); }
};

class Reader {
 public:
  explicit Reader(std::string_view gzip);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next entry, or none at the end of the archive. The data of the
  // previous entry is skipped when it was not read.
  base::Result<std::optional<Entry>> next();
  // Hands the current entry's data to `sink` in pieces.
  base::Status read_data(const std::function<base::Status(std::string_view)>& sink);

 private:
  struct Stream;
  base::Status skip_rest();
  std::unique_ptr<Stream> stream_;
  std::uint64_t left_ = 0;     // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;  // bytes up to the next 512-byte block
};

}  // namespace follow::tar
