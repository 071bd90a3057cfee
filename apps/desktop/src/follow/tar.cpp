/*
 * Reads a gzip-compressed tar archive held in memory, one entry at a time. Stream inflates into a
 * fixed buffer and hands out exact byte counts; Reader cuts these into 512-byte headers and entry
 * data. next() first drains what is left of the previous entry, then folds long-name and
 * extended-header records into the entry that follows them. left_ and padding_ tie next() and
 * read_data() together: they say how far the stream is from the next header, so each header must
 * set both.
 */
#include "follow/tar.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace follow::tar {
namespace {

// Tar lays everything out in blocks of this size, so a header fills one and data is padded up to a
// multiple of it.
constexpr std::size_t kBlock = 512;
// Long names and pax headers larger than this are refused.
constexpr std::uint64_t kMaxMeta = 1 << 20;

using Block = std::array<char, kBlock>;

// A name that fills its field has no NUL; find then gives npos and the whole field is taken. The
// view points into the block, so it must not outlive it.
std::string_view field(const Block& b, std::size_t at, std::size_t len) {
  std::string_view f(b.data() + at, len);
  return f.substr(0, f.find('\0'));
}

// An octal field, or GNU's base-256 form (high bit of the first byte set).
std::optional<std::uint64_t> number(const Block& b, std::size_t at, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return std::nullopt;  // negative
    std::uint64_t v = p[0] & 0x3f;
    for (std::size_t i = 1; i < len; ++i) {
      // The next shift moves everything up by eight bits, so a value whose top byte is already in
      // use would lose it.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  std::string_view f(b.data() + at, len);
  std::size_t begin = f.find_first_not_of(' ');
  // A blank field, or one that starts with a NUL after its spaces, reads as 0 and not as an error.
  if (begin == std::string_view::npos) return 0;
  f.remove_prefix(begin);
  f = f.substr(0, f.find_first_of(std::string_view(" \0", 2)));
  if (f.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v, 8);
  // The digits must reach the end of what was cut out: "0000644" gives 420, while "0000648" stops
  // at the 8 and is refused.
  if (ec != std::errc{} || end != f.data() + f.size()) return std::nullopt;
  return v;
}

// The sum is taken with the checksum's own eight bytes counted as spaces. An all-zero block would
// therefore sum to 256 against a recorded 0, which is why next() tests for zero blocks first.
// Signed and unsigned sums are both accepted; they differ only when a byte is 0x80 or above.
bool checksum_ok(const Block& b) {
  auto recorded = number(b, 148, 8);
  if (!recorded) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = i >= 148 && i < 156 ? ' ' : b[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *recorded == unsigned_sum || static_cast<std::int64_t>(*recorded) == signed_sum;
}

bool all_zero(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == 0; });
}

}  // namespace

// The gzip stream, inflated on demand; concatenated gzip members read as one.
struct Reader::Stream {
  z_stream z{};
  std::string_view input;
  bool ready = false;
  bool ended = false;
  std::array<char, 64 * 1024> buffer;
  std::size_t have = 0, at = 0;

  explicit Stream(std::string_view gzip) : input(gzip) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    z.avail_in = static_cast<uInt>(gzip.size());
    // Adding 16 to the window bits makes zlib expect a gzip wrapper, so a bare deflate or zlib
    // stream is refused.
    ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  }
  ~Stream() {
    if (ready) inflateEnd(&z);
  }

  base::Status fill() {
    if (!ready) return base::fail("the decompressor could not start");
    at = 0;
    have = 0;
    // One inflate call may use up input without giving output, for instance at the end of a
    // member, so the loop goes on until there are bytes or the last member is done.
    while (have == 0 && !ended) {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      have = buffer.size() - z.avail_out;
      if (rc == Z_STREAM_END) {
        // Input left after a member must be another gzip member. The reset keeps the input
        // position, so inflating goes on from the byte after the first one.
        if (z.avail_in == 0) {
          ended = true;
        } else if (inflateReset(&z) != Z_OK) {
          return base::fail("the decompressor could not go on to the next gzip member");
        }
      } else if (rc == Z_BUF_ERROR && z.avail_in == 0) {
        return base::fail("the gzip stream ends early");
      } else if (rc != Z_OK) {
        return base::fail("not a gzip stream ({})", z.msg ? z.msg : zError(rc));
      }
    }
    return {};
  }

  // Up to `len` bytes; fewer only at the end of the stream.
  base::Result<std::size_t> read(char* out, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
      if (at == have) {
        if (ended) break;
        if (auto ok = fill(); !ok) return std::unexpected(ok.error());
        if (have == 0) break;
      }
      std::size_t n = std::min(len - got, have - at);
      std::memcpy(out + got, buffer.data() + at, n);
      at += n;
      got += n;
    }
    return got;
  }
};

Reader::Reader(std::string_view gzip) : stream_(std::make_unique<Stream>(gzip)) {}
Reader::~Reader() = default;

base::Status Reader::skip_rest() {
  return read_data([](std::string_view) { return base::Status{}; });
}

// Pieces are at most 16 KiB and come in order. Once the data and its padding are consumed, another
// call returns success without calling the sink.
base::Status Reader::read_data(const std::function<base::Status(std::string_view)>& sink) {
  std::array<char, 16 * 1024> chunk;
  while (left_ > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk.size()));
    auto got = stream_->read(chunk.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got < want) return base::fail("the archive ends inside an entry");
    // Counted before the sink runs, so if the sink fails, the bytes still owed are exactly those
    // not yet taken from the stream and next() can skip them.
    left_ -= want;
    if (auto ok = sink(std::string_view(chunk.data(), want)); !ok) return ok;
  }
  if (padding_ > 0) {
    // Padding is at most 511 bytes, so it fits the chunk.
    auto got = stream_->read(chunk.data(), padding_);
    if (!got) return std::unexpected(got.error());
    if (*got < padding_) return base::fail("the archive ends inside an entry");
    padding_ = 0;
  }
  return {};
}

base::Result<std::optional<Entry>> Reader::next() {
  if (auto ok = skip_rest(); !ok) return std::unexpected(ok.error());
  std::optional<std::string> long_name;
  std::optional<std::string> pax_path;
  std::optional<std::uint64_t> pax_size;
  std::optional<std::int64_t> pax_mtime;
  // Each round reads one header. Metadata records go round again with their values kept in the
  // locals above; the first other record returns.
  for (;;) {
    Block b;
    auto got = stream_->read(b.data(), kBlock);
    if (!got) return std::unexpected(got.error());
    if (*got == 0 && !long_name && !pax_path) return std::optional<Entry>{};  // no end blocks
    if (*got < kBlock) return base::fail("the archive ends inside a header");
    // A single zero block is taken as the end; a second one is not asked for.
    if (all_zero(b)) {
      if (long_name || pax_path) return base::fail("a long name is followed by no entry");
      return std::optional<Entry>{};
    }
    if (!checksum_ok(b)) return base::fail("a header's checksum does not match");
    auto size = number(b, 124, 12);
    auto mode = number(b, 100, 8);
    auto mtime = number(b, 136, 12);
    if (!size || !mode || !mtime) return base::fail("a header holds a number that does not read");
    char type = b[156] == '\0' ? '0' : b[156];
    left_ = *size;
    // The outer remainder turns a full block of padding into none: 1000 bytes need 24 more to
    // reach 1024, while 1024 bytes need 0 and not 512.
    padding_ = (kBlock - left_ % kBlock) % kBlock;

    if (type == 'L' || type == 'K' || type == 'x') {
      // Checked before the record is read, because its data is collected in memory.
      if (*size > kMaxMeta) return base::fail("a long name or extended header is too large");
      std::string data;
      if (auto ok = read_data([&](std::string_view piece) {
            data.append(piece);
            return base::Status{};
          });
          !ok)
        return std::unexpected(ok.error());
      if (type == 'L') {
        long_name = data.substr(0, data.find('\0'));
      } else if (type == 'x') {
        // Records "<length> <key>=<value>\n", the length counting the whole record.
        std::string_view rest = data;
        while (!rest.empty()) {
          std::size_t space = rest.find(' ');
          std::size_t len = 0;
          auto [end, ec] =
              std::from_chars(rest.data(), rest.data() + std::min(space, rest.size()), len);
          // In "12 path=a/b\n" the space is at 2 and the length is 12, so the record is the 8
          // characters "path=a/b". Requiring the length to exceed space + 1 keeps the subtraction
          // below from wrapping round.
          if (space == std::string_view::npos || ec != std::errc{} || end != rest.data() + space ||
              len <= space + 1 || len > rest.size() || rest[len - 1] != '\n')
            return base::fail("an extended header does not read");
          std::string_view record = rest.substr(space + 1, len - space - 2);
          rest.remove_prefix(len);
          std::size_t eq = record.find('=');
          if (eq == std::string_view::npos) return base::fail("an extended header does not read");
          std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
          if (key == "path") {
            // No file system holds a NUL in a name; cut there, the name
            // would be another one.
            if (value.find('\0') != std::string_view::npos)
              return base::fail("an extended header's path holds a NUL");
            pax_path = std::string(value);
          } else if (key == "size") {
            std::uint64_t v = 0;
            auto [e, c] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (c != std::errc{} || e != value.data() + value.size())
              return base::fail("an extended header's size does not read");
            pax_size = v;
          } else if (key == "mtime") {
            std::int64_t v = 0;
            auto [e, c] = std::from_chars(value.data(), value.data() + value.size(), v);
            // A fraction is allowed and dropped: "1700000000.5" gives 1700000000.
            if (c != std::errc{} || (e != value.data() + value.size() && *e != '.'))
              return base::fail("an extended header's time does not read");
            pax_mtime = v;
          }
        }
      }
      continue;  // a 'K' long link name is of no use: links are never taken
    }

    Entry e;
    e.type = type;
    e.mode = static_cast<std::uint32_t>(*mode & 07777);
    e.mtime = pax_mtime.value_or(static_cast<std::int64_t>(*mtime));
    e.size = pax_size.value_or(*size);
    // The extended header's path wins over a GNU long name, and both win over the name in the
    // header block.
    if (pax_path) {
      e.name = *pax_path;
    } else if (long_name) {
      e.name = *long_name;
    } else {
      std::string_view prefix = field(b, 345, 155);
      // Only the POSIX form ("ustar" and a NUL) has a name prefix; the old
      // GNU form keeps other fields there.
      bool posix = field(b, 257, 6) == "ustar";
      e.name = posix && !prefix.empty() ? fmt::format("{}/{}", prefix, field(b, 0, 100))
                                        : std::string(field(b, 0, 100));
    }
    // A directory has no data after its header, whatever size it records. For the rest, the size
    // from the extended header decides how much to read, since the header's own field may not hold
    // it.
    left_ = type == '5' ? 0 : e.size;
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    return std::optional<Entry>(std::move(e));
  }
}

}  // namespace follow::tar
