/*
 * Takes images that programs announce in terminal sequences from payload to place on the screen.
 * Two parsers turn payloads into image bytes and commands, and Images keeps which images exist and
 * where they are placed, under numbers of its own that it never shares between two entries.
 * Changes collects the numbers that went away, while placements joins the stored places with the
 * marks found in the grid and reports only a list that differs from the last. Announced paths are
 * resolved to files and read up to a size limit. Pixel sizes come from the headers and frame
 * descriptors without decoding any pixels, and fit_cells turns such a size into columns and rows.
 */
#include "term/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "base/utf8.h"
#include "term/base64.h"
#include "term/protocols.h"

namespace vsl_term::images {
namespace fs = std::filesystem;
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only ASCII letters, whatever the locale, so the bytes of a UTF-8 sequence stay as they
// are.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::size_t ifind(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (iequal(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f');
}

// Saturates instead of wrapping: -1 becomes `low` and 5000000000 becomes 4294967295. A `low` of 1
// keeps a count of cells from being zero.
std::uint32_t clamp_u32(std::int64_t v, std::int64_t low = 0) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(v, low, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The one-character keys of a graphics command; the last one given counts.
class Keys {
 public:
  // Splits "a=T,f=100" at commas, then at the first "=" of each part. Parts without "=" and keys
  // longer than one character are skipped.
  explicit Keys(std::string_view control) {
    while (true) {
      auto comma = control.find(',');
      std::string_view part = trim(control.substr(0, comma));
      if (auto eq = part.find('='); eq != std::string_view::npos) {
        std::string_view key = trim(part.substr(0, eq));
        if (key.size() == 1) keys_[key[0]] = std::string(trim(part.substr(eq + 1)));
      }
      if (comma == std::string_view::npos) break;
      control.remove_prefix(comma + 1);
    }
  }
  // The pointer is into the map, so it is good only as long as this object lives.
  const std::string* get(char key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
  }
  // A missing, empty, malformed or overflowing value gives the fallback; "12x" does not count as
  // 12.
  std::int64_t num(char key, std::int64_t fallback) const {
    const std::string* v = get(key);
    if (!v || v->empty()) return fallback;
    std::string_view s = *v;
    // from_chars does not accept a leading "+", so it is taken off first.
    if (s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return fallback;
    return out;
  }
  bool is(char key, std::string_view value) const {
    const std::string* v = get(key);
    return v && *v == value;
  }

 private:
  std::map<char, std::string> keys_;
};

// Decodes the joined base64 text of a transmission into its head. Text that does not decode,
// decodes to nothing or exceeds the size limit yields no image.
std::optional<Transmit> finish(std::string_view text, Transmit head) {
  auto data = base64::decode(text);
  if (!data || data->empty() || data->size() > kMaxImageBytes) return std::nullopt;
  head.data = std::move(*data);
  return head;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Decodes "%41" to "A" and keeps a "%" without two hex digits after it as it stands, so "100%" is
// unchanged. The result must be valid UTF-8, since escapes can spell out any byte.
std::optional<std::string> percent_decode(std::string_view s) {
  // Correct only for characters that is_hex has accepted.
  auto hex = [](char c) { return c <= '9' ? c - '0' : lower(c) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  if (!base::utf8::valid(out)) return std::nullopt;
  return out;
}

// Where the first session identifier starts in `s`, when it is followed by
// an "images" folder and a file name.
std::optional<std::size_t> session_at(std::string_view s, std::string* id, std::string* file) {
  constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  for (std::size_t i = 0; i + kShape.size() <= s.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < kShape.size() && match; ++k)
      match = kShape[k] == '-' ? s[i + k] == '-' : is_hex(s[i + k]);
    if (!match) continue;
    std::size_t at = i + kShape.size();
    auto skip_separators = [&] {
      while (at < s.size() && (s[at] == '/' || s[at] == '\\')) ++at;
    };
    skip_separators();
    std::string_view folder = s.substr(at, 6);
    if (folder != "images" && folder != "IMAGES") return std::nullopt;
    at += 6;
    skip_separators();
    std::string_view name = s.substr(at);
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    if (id) *id = std::string(s.substr(i, kShape.size()));
    if (file) *file = std::string(name);
    return i;
  }
  return std::nullopt;
}

// An image name found by name in the sessions folder, at most four levels below it.
std::optional<fs::path> search_sessions(const fs::path& sessions, std::string_view name) {
  // Folders wait on a stack with their depth, so the walk needs no recursion, and the first file
  // that matches ends it. The name is compared without regard to ASCII case.
  std::vector<std::pair<fs::path, int>> stack{{sessions, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Links to folders are not entered: a link to a large tree would make
      // one announcement search all of it.
      auto type = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(type)) {
        // The sessions folder has depth 0, so folders of depth 4 are still read and deeper ones
        // are not.
        if (depth + 1 < 5) stack.emplace_back(it->path(), depth + 1);
      } else if (iequal(it->path().filename().string(), name) && regular_file(it->path())) {
        return it->path();
      }
    }
  }
  return std::nullopt;
}

// These readers do not check the length; the caller must know that the bytes are there.
std::uint32_t le16(std::string_view d, std::size_t at) {
  return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}
std::uint32_t le24(std::string_view d, std::size_t at) {
  return le16(d, at) | static_cast<unsigned char>(d[at + 2]) << 16;
}
std::uint32_t le32(std::string_view d, std::size_t at) {
  // The top byte is made unsigned before the shift, because a byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  return le24(d, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

using Pixels = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

std::uint32_t be16(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8 |
         static_cast<unsigned char>(d[at + 1]);
}
std::uint32_t be32(std::string_view d, std::size_t at) {
  return be16(d, at) << 16 | be16(d, at + 2);
}

// The size in a PNG's first chunk, IHDR, which must be whole and check out
// against its CRC; the format caps each side at 2^31 - 1.
Pixels png_size(std::string_view d) {
  // The signature takes 8 bytes, then come the chunk's length (4), type (4), data (13) and CRC
  // (4), so 33 bytes must be present.
  constexpr std::size_t kIhdr = 8, kEnd = kIhdr + 8 + 13 + 4;
  if (d.size() < kEnd || be32(d, kIhdr) != 13 || d.substr(kIhdr + 4, 4) != "IHDR")
    return std::nullopt;
  const auto* chunk = reinterpret_cast<const Bytef*>(d.data() + kIhdr + 4);
  // The CRC covers the type and the data, 17 bytes, but not the length field.
  if (crc32(0, chunk, 4 + 13) != be32(d, kEnd - 4)) return std::nullopt;
  const std::uint32_t w = be32(d, kIhdr + 8), h = be32(d, kIhdr + 12);
  constexpr std::uint32_t kMax = 0x7FFFFFFF;
  if (w == 0 || h == 0 || w > kMax || h > kMax) return std::nullopt;
  return std::pair{w, h};
}

// The size in a JPEG's frame header (SOF0 to SOF15 but DHT, JPG and DAC),
// found by walking the segments after the start of image.
Pixels jpeg_size(std::string_view d) {
  std::size_t at = 2;
  // Four bytes hold a marker and its length. A segment that reaches past the data moves `at`
  // beyond the end, which stops the walk with no size.
  while (at + 4 <= d.size()) {
    if (d[at] != '\xff') return std::nullopt;
    const auto marker = static_cast<unsigned char>(d[at + 1]);
    if (marker == 0xFF) {  // fill byte
      // Moves one byte only, since the next 0xFF may be the one that begins the marker.
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA)
      return std::nullopt;  // end of image, or scan before a frame
    const std::size_t length = be16(d, at + 2);
    if (length < 2) return std::nullopt;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 8 || at + 2 + 8 > d.size()) return std::nullopt;
      // The marker (2), length (2) and sample precision (1) come first, so the height is at 5 and
      // the width, which follows it, at 7.
      const std::uint32_t h = be16(d, at + 5), w = be16(d, at + 7);
      if (w == 0 || h == 0) return std::nullopt;
      return std::pair{w, h};
    }
    // The length counts its own two bytes but not the marker's two.
    at += 2 + length;
  }
  return std::nullopt;
}

// The extent of one frame, `left`, `top`, `w` and `h`, grown into `size`.
void grow(std::pair<std::uint32_t, std::uint32_t>& size, std::uint32_t left, std::uint32_t top,
          std::uint32_t w, std::uint32_t h) {
  size.first = std::max(size.first, left + w);
  size.second = std::max(size.second, top + h);
}

// A GIF's size as a browser's decoder makes it: its logical screen, grown to
// every frame the image descriptors place (a decoder grows the canvas to a
// frame larger than the screen, so a 1 × 1 screen can hold a frame of any
// size). The walk ends at the trailer, at a byte no block begins with, or
// where the data ends; a frame whose descriptor is whole counts even when
// its pixels are cut short, since a decoder sizes it from the descriptor.
Pixels gif_size(std::string_view d) {
  if (d.size() < 10) return std::nullopt;
  std::pair<std::uint32_t, std::uint32_t> size{le16(d, 6), le16(d, 8)};
  // The header and logical screen descriptor take 13 bytes. With only 10 to 12 present the loop
  // does not run, and the logical screen alone gives the size.
  std::size_t at = 13;
  const auto colour_table = [](unsigned char flags) -> std::size_t {
    // The top bit says that a table exists and the low three bits give its size, at 3 bytes a
    // colour: 0x80 means 2 colours or 6 bytes, 0x87 means 256 colours or 768 bytes.
    return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0;
  };
  // Data sub-blocks up to their zero-length end; false when the data ends first.
  const auto sub_blocks = [&] {
    while (at < d.size()) {
      const auto n = static_cast<unsigned char>(d[at++]);
      if (n == 0) return true;
      at += n;
    }
    return false;
  };
  if (d.size() >= 13) at += colour_table(static_cast<unsigned char>(d[10]));
  while (at < d.size()) {
    const auto block = static_cast<unsigned char>(d[at]);
    if (block == 0x21) {  // an extension: its label, then its sub-blocks
      at += 2;
      if (!sub_blocks()) break;
    } else if (block == 0x2C) {  // an image descriptor
      if (d.size() - at < 10) break;
      // The frame is counted before its data is skipped, so a break in the sub-blocks below does
      // not lose it.
      grow(size, le16(d, at + 1), le16(d, at + 3), le16(d, at + 5), le16(d, at + 7));
      at += 10 + colour_table(static_cast<unsigned char>(d[at + 9]));
      ++at;  // the LZW code size
      if (!sub_blocks()) break;
    } else {
      break;  // the trailer, or what no decoder reads on from
    }
  }
  if (size.first == 0 || size.second == 0) return std::nullopt;
  return size;
}

// The size of a VP8 or VP8L bitstream at `at`, `n` bytes long.
Pixels webp_frame(std::string_view d, std::size_t at, std::size_t n, std::string_view kind) {
  if (kind == "VP8 " && n >= 10 && d.substr(at + 3, 3) == "\x9d\x01\x2a")
    return std::pair{le16(d, at + 6) & 0x3FFF, le16(d, at + 8) & 0x3FFF};
  if (kind == "VP8L" && n >= 5 && d[at] == '\x2f') {
    // Width and height are packed as 14 bits each, less one: a 100 × 50 image stores 99 and 49.
    const std::uint32_t bits = le32(d, at + 1);
    return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

// A WebP's size: a simple file's bitstream, or an extended file's canvas
// grown to every frame and image it holds, as for a GIF.
Pixels webp_size(std::string_view d) {
  const std::string_view first = d.substr(12, 4);
  if (first != "VP8X") return webp_frame(d, 20, d.size() - 20, first);
  // The canvas sides are 24-bit values stored less one.
  std::pair<std::uint32_t, std::uint32_t> size{le24(d, 24) + 1, le24(d, 27) + 1};
  for (std::size_t at = 30; d.size() - at >= 8;) {
    const std::string_view kind = d.substr(at, 4);
    // A chunk that claims more than is left is cut to the data, so a truncated last frame can
    // still be measured.
    const std::size_t n = std::min<std::size_t>(le32(d, at + 4), d.size() - at - 8);
    const std::size_t body = at + 8;
    if (kind == "ANMF" && n >= 12)
      grow(size, le24(d, body) * 2, le24(d, body + 3) * 2, le24(d, body + 6) + 1,
           le24(d, body + 9) + 1);
    else if (auto frame = webp_frame(d, body, n, kind))
      grow(size, 0, 0, frame->first, frame->second);
    // Chunks are padded to an even length. When the pad byte of the last chunk is absent, `at`
    // lands one past the end, and the check below must stop the loop before its unsigned
    // subtraction wraps.
    at = body + n + (n & 1);
    if (at > d.size()) break;
  }
  return size;
}

}  // namespace

// Splits the payload into arguments and base64 data. It returns nothing when the data is missing,
// undecodable, empty or too large, or when the arguments turn inline display off.
std::optional<InlineFile> parse_iterm_file(std::string_view payload) {
  // Base64 has no colon, so the last one is where the data begins, even if an argument contains
  // one.
  auto colon = payload.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == payload.size()) return std::nullopt;
  std::string_view args = payload.substr(0, colon);
  InlineFile file{"inline", {}};
  bool is_inline = true;
  while (true) {
    auto semi = args.find(';');
    std::string_view part = trim(args.substr(0, semi));
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string key = lowered(trim(part.substr(0, eq)));
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : trim(part.substr(eq + 1));
      if (key == "name") {
        std::optional<std::string> decoded;
        // The name is normally base64; a value that does not decode as such is taken as the plain
        // name.
        if (value.size() % 4 == 0) decoded = base64::decode(value);
        if (decoded && !decoded->empty())
          file.name = base::utf8::sanitize(*decoded);
        else if (!value.empty())
          file.name = std::string(value);
      } else if (key == "inline") {
        is_inline = value == "1" || iequal(value, "true");
      }
    }
    if (semi == std::string_view::npos) break;
    args.remove_prefix(semi + 1);
  }
  if (!is_inline) return std::nullopt;
  auto data = base64::decode(payload.substr(colon + 1));
  if (!data || data->empty() || data->size() > kMaxImageBytes) return std::nullopt;
  file.data = std::move(*data);
  return file;
}

// Returns a command once it is complete. An image sent in chunks starts with an action and m=1, is
// gathered in pending_, and comes out with the first chunk that lacks m=1; until then the calls
// return nothing.
std::optional<Kitty> KittyReader::feed(std::string_view payload) {
  auto semi = payload.find(';');
  Keys keys(payload.substr(0, semi));
  std::string_view text =
      semi == std::string_view::npos ? std::string_view() : payload.substr(semi + 1);
  std::uint32_t id = clamp_u32(keys.num('i', 0));
  bool more = keys.is('m', "1");
  const std::string* action = keys.get('a');

  if (!action || action->empty()) {  // a continuation chunk
    if (!pending_) return std::nullopt;
    // The limit holds for the whole text, not for one chunk. Going over it drops the transmission,
    // and its later chunks are then ignored because nothing is pending.
    if (pending_->text.size() + text.size() > kMaxGraphicsText) {
      pending_.reset();
      return std::nullopt;
    }
    // Only the text and the m key of a continuation count; format, size and placement come from
    // the first chunk.
    pending_->text.append(text);
    if (more) return std::nullopt;
    Pending done = std::move(*pending_);
    pending_.reset();
    return finish(done.text, std::move(done.head));
  }
  if (action->size() != 1) return std::nullopt;
  switch ((*action)[0]) {
    case 'T':
    case 't': {
      if (text.size() > kMaxGraphicsText) return std::nullopt;
      Transmit head;
      head.id = id;
      head.format = clamp_u32(keys.num('f', 100));
      head.width = clamp_u32(keys.num('s', 0));
      head.height = clamp_u32(keys.num('v', 0));
      head.compressed = keys.is('o', "z");
      // "T" transmits and shows in one command, so the placement travels with the head; "t" only
      // transmits.
      if ((*action)[0] == 'T') {
        Place show;
        show.id = id;
        show.cols = clamp_u32(keys.num('c', 0));
        show.rows = clamp_u32(keys.num('r', 0));
        // A missing or zero size becomes 10 columns by 5 rows, whereas "p" below defaults to one
        // cell each way.
        if (show.cols == 0) show.cols = 10;
        if (show.rows == 0) show.rows = 5;
        show.z = clamp_i32(keys.num('z', 1));
        show.keep_cursor = keys.is('C', "1");
        head.display = show;
      }
      if (more) {
        // A new chunked transmission replaces one that was never finished.
        pending_ = Pending{std::string(text), std::move(head)};
        return std::nullopt;
      }
      // A transmission in a single chunk also abandons an unfinished one, so later chunks cannot
      // be joined to it.
      pending_.reset();
      return finish(text, std::move(head));
    }
    case 'p': {
      Place p;
      p.id = id;
      p.cols = clamp_u32(keys.num('c', 1), 1);
      p.rows = clamp_u32(keys.num('r', 1), 1);
      p.z = clamp_i32(keys.num('z', 1));
      p.x = clamp_u32(keys.num('x', 0));
      p.y = clamp_u32(keys.num('y', 0));
      p.width = clamp_u32(keys.num('w', 0));
      p.height = clamp_u32(keys.num('h', 0));
      p.keep_cursor = keys.is('C', "1");
      return p;
    }
    case 'd': {
      const std::string* d = keys.get('d');
      // Everything goes on d=A, or when neither d nor a positive i is given. So "a=d" deletes all,
      // and "a=d,i=7" only image 7.
      bool all = (d && *d == "A") || ((!d || d->empty()) && keys.num('i', 0) <= 0);
      return Delete{!all, id};
    }
    default:
      return std::nullopt;
  }
}

// An image added and dropped within the same batch is taken out of `added`, but its number is
// still listed as dropped.
void Changes::drop(std::uint32_t id) {
  std::erase_if(added, [&](const ImageData& d) { return d.id == id; });
  dropped.push_back(id);
}

// The one way out for an image: its entry, its placements and its record in `changes` go together,
// so no placement is left pointing at a number that is gone.
void Images::remove(std::uint32_t number, Changes& changes) {
  std::erase_if(inline_, [&](const auto& e) { return e.first == number; });
  std::erase_if(graphics_, [&](const Graphic& g) { return g.number == number; });
  std::erase_if(placements_, [&](const Placement& p) { return p.image == number; });
  changes.drop(number);
}

// Registers a named image, anchored to `mark`, under a new number. An image whose name gives the
// same key is removed first, so announcing a file again replaces it.
std::uint32_t Images::add_inline(std::string_view name, std::uint32_t mark, std::uint32_t cols,
                                 std::uint32_t rows, Changes& changes) {
  // The key: the name as a normalised path, lower-cased.
  bool absolute = name.starts_with('/');
  std::string key = absolute ? "/" : "";
  bool any = false;
  for (std::string_view rest = name; !rest.empty();) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts and "." are dropped, but a leading "." of a relative name and each ".." stay:
    // "/Tmp//a/./B.png" gives "/tmp/a/b.png", while "./a" and "a" are different keys.
    if (part.empty() || (part == "." && (absolute || any))) continue;
    if (any) key.push_back('/');
    key.append(part);
    any = true;
  }
  key = lowered(key);

  for (const auto& [number, k] : inline_)
    if (k == key) {
      remove(number, changes);
      // The loop must end here, since remove has erased from the vector it walks.
      break;
    }
  std::uint32_t number = next_++;
  inline_.emplace_back(number, std::move(key));
  Placement p;
  p.kind = Placement::Anchored;
  p.mark_or_col = mark;
  p.image = number;
  p.cols = cols;
  p.rows = rows;
  p.is_inline = 1;
  placements_.push_back(p);
  while (inline_.size() > kMaxInline) remove(inline_.front().first, changes);
  return number;
}

// A program may reuse its id for a new picture; the old one goes with its placements, and the new
// one gets a fresh number. Past kMaxGraphics the oldest is removed.
std::uint32_t Images::kitty_image(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                  Changes& changes) {
  for (const Graphic& g : graphics_)
    if (g.id == id) {
      remove(g.number, changes);
      break;
    }
  std::uint32_t number = next_++;
  graphics_.push_back({id, number, width, height});
  while (graphics_.size() > kMaxGraphics) remove(graphics_.front().number, changes);
  return number;
}

bool Images::has_kitty(std::uint32_t id) const {
  return std::any_of(graphics_.begin(), graphics_.end(),
                     [&](const Graphic& g) { return g.id == id; });
}

// Each graphic has one placement: placing it again replaces the old one. An anchored placement
// follows a mark in the text, a fixed one stays at `col` and `row`. An unknown id is ignored.
void Images::kitty_place(std::uint32_t id, const Place& place, bool anchored, std::uint32_t mark,
                         std::uint16_t col, std::uint16_t row) {
  auto g = std::find_if(graphics_.begin(), graphics_.end(),
                        [&](const Graphic& e) { return e.id == id; });
  if (g == graphics_.end()) return;
  std::uint32_t number = g->number;
  std::erase_if(placements_, [&](const Placement& p) { return p.image == number; });
  Placement p;
  p.kind = anchored ? Placement::Anchored : Placement::Fixed;
  p.row = anchored ? 0 : row;
  p.mark_or_col = anchored ? mark : col;
  p.image = number;
  p.cols = place.cols;
  p.rows = place.rows;
  p.z = place.z;
  p.x = place.x;
  p.y = place.y;
  p.width = place.width;
  p.height = place.height;
  placements_.push_back(p);
}

void Images::kitty_delete(bool by_id, std::uint32_t id, Changes& changes) {
  // The numbers are collected first because remove erases from graphics_, which must not happen
  // while it is being walked.
  std::vector<std::uint32_t> doomed;
  for (const Graphic& g : graphics_)
    if (!by_id || g.id == id) doomed.push_back(g.number);
  for (std::uint32_t number : doomed) remove(number, changes);
}

// Returns the images to show, or nothing when the list equals the last one reported. An empty list
// is therefore a real answer: what was shown is now gone.
std::optional<std::vector<Shown>> Images::placements(const std::vector<engine::Mark>& marks,
                                                     bool alt_screen) {
  // Fixed placements last only while the alternate screen is up; they are erased for good, not
  // just hidden.
  if (!alt_screen)
    std::erase_if(placements_, [](const Placement& p) { return p.kind == Placement::Fixed; });
  std::vector<Shown> list;
  for (const Placement& p : placements_) {
    std::int32_t row;
    std::uint16_t col;
    if (p.kind == Placement::Anchored) {
      auto m = std::find_if(marks.begin(), marks.end(),
                            [&](const engine::Mark& m) { return m.id == p.mark_or_col; });
      // The mark is not among those given, so the image is left out of this list; its placement
      // stays and shows again when the mark is back.
      if (m == marks.end()) continue;
      row = m->row;
      col = m->col;
    } else {
      row = p.row;
      col = static_cast<std::uint16_t>(p.mark_or_col);
    }
    // Row -3 with 3 rows ends just above row 0 and is skipped; with 4 rows its last one is
    // visible. The sum is 64-bit because `rows` may be as large as 32 bits allow.
    if (static_cast<std::int64_t>(row) + p.rows < 1) continue;  // wholly above the screen
    list.push_back(
        {p.image, row, col, p.cols, p.rows, p.z, p.is_inline != 0, p.x, p.y, p.width, p.height});
  }
  if (list == reported_) return std::nullopt;
  reported_ = list;
  return list;
}

std::optional<std::pair<std::string, std::string>> session_image(std::string_view path) {
  std::string id, file;
  if (!session_at(path, &id, &file)) return std::nullopt;
  return std::pair{std::move(id), std::move(file)};
}

// Tries the path as given, then under the working folder, then under ".grok" in the home folder.
// After that it looks for the session and file name in each folder under sessions, and last for
// the bare name there. Only regular files are returned.
std::optional<fs::path> resolve_path(const std::optional<fs::path>& cwd,
                                     const std::optional<fs::path>& home,
                                     std::string_view announced) {
  std::string text(trim(announced));
  if (text.empty()) return std::nullopt;
  if (text.size() >= 5 && iequal(std::string_view(text).substr(0, 5), "file:")) {
    std::string_view rest = std::string_view(text).substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      auto slash = rest.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(slash);
    }
    auto decoded = percent_decode(rest);
    if (!decoded) return std::nullopt;
    std::string& d = *decoded;
    // "/C:/x" becomes "C:/x": the slash before a drive letter belongs to the URL, not to the path.
    if (d.size() >= 3 && d[0] == '/' && d[2] == ':' &&
        std::isalpha(static_cast<unsigned char>(d[1])))
      d.erase(0, 1);
    if (d.empty()) return std::nullopt;
    text = std::move(d);
  }

  // A session image under a sessions folder named after an encoded working folder.
  std::string back = text;
  // One character replaces one, so offsets found in `back` fit `text` too.
  std::replace(back.begin(), back.end(), '/', '\\');
  constexpr std::string_view kSessions = ".grok\\sessions\\";
  if (auto at = ifind(back, kSessions); at != std::string::npos) {
    std::size_t after = at + kSessions.size();
    std::string_view part = std::string_view(back).substr(after);
    std::string id, file;
    if (auto start = session_at(part, &id, &file)) {
      std::string_view folder = part.substr(0, *start);
      while (folder.ends_with('\\')) folder.remove_suffix(1);
      if (!folder.empty()) {
        std::string encoded;
        // The working folder is a single folder name on disk, so its separators and colons are
        // encoded: "C:\w" becomes "C%3A%5Cw". This also restores a name that the URL decoding
        // above has taken apart.
        for (char c : folder) encoded += c == '\\' ? "%5C" : c == ':' ? "%3A" : std::string(1, c);
        text = back.substr(0, after) + encoded + "\\" + id + "\\images\\" + file;
      }
    }
  }

  fs::path path(text);
  std::vector<fs::path> candidates{path};
  if (cwd && path.is_relative()) candidates.push_back(*cwd / path);
  if (home) candidates.push_back(*home / ".grok" / path);
  for (const auto& c : candidates)
    if (regular_file(c)) return c;
  if (!home) return std::nullopt;

  fs::path sessions = *home / ".grok" / "sessions";
  if (auto s = session_image(text)) {
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The session may belong to any working folder, so each one is tried with the same
      // identifier and file name.
      fs::path c = it->path() / s->first / "images" / s->second;
      if (regular_file(c)) return c;
    }
  }
  std::string name = path.filename().string();
  std::string low = lowered(name);
  // The search by name walks many folders, so it runs only for names with an image extension.
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
    if (low.ends_with(ext)) return search_sessions(sessions, name);
  return std::nullopt;
}

std::optional<std::string> read_image_file(const fs::path& path) {
  // Opened without blocking so that a pipe put in the file's place cannot
  // stall the reader; the checks apply to what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxImageBytes) {
    // The extra byte leaves room for the read that reports the end of the file. It also keeps the
    // length asked for above zero, as a read of zero bytes would look like the end.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        got = std::string::npos;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      if (got > kMaxImageBytes) {
        got = std::string::npos;  // it grew past the limit while read
        break;
      }
      // The file grew since fstat. The buffer may reach one byte over the limit, which is enough
      // to notice that the limit is passed.
      if (got == data.size()) data.resize(std::min(data.size() * 2, kMaxImageBytes + 1));
    }
    if (got != std::string::npos) {
      data.resize(got);
      // An empty file gives an empty string, not a failure.
      out = std::move(data);
    }
  }
  ::close(fd);
  return out;
}

// Chooses the reader by the leading bytes, not by a file name. Data that is unknown or too short
// has no size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::string_view d) {
  if (d.starts_with("\x89PNG\r\n\x1a\n")) return png_size(d);
  if (d.starts_with("\xff\xd8\xff")) return jpeg_size(d);
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return gif_size(d);
  if (d.size() >= 30 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return webp_size(d);
  if (d.size() >= 26 && d.starts_with("BM")) {
    auto w = static_cast<std::int32_t>(le32(d, 18)), h = static_cast<std::int32_t>(le32(d, 22));
    // A negative height means that the rows run from top to bottom, and its magnitude is the
    // height. The smallest 32-bit value is refused because negating it would overflow.
    if (w < 0 || h == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
  }
  return std::nullopt;
}

namespace {

// At most `most` bytes of a zlib stream, inflated; none when it does not read.
std::optional<std::string> inflated(std::string_view data, std::size_t most) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out(most, '\0');
  // zlib's pointer is not const, though inflate only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in =
      static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  while (status == Z_OK && z.avail_out > 0 && z.avail_in > 0) status = inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  // A stream cut short, or one longer than `most`, still returns what was inflated; only a real
  // error in the data gives nothing.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> compressed_pixel_size(
    std::string_view data) {
  // Enough for every header pixel_size reads but a JPEG's with large
  // metadata in front, which then has no size; the work stays bounded by it.
  constexpr std::size_t kHead = 64 * 1024;
  auto head = inflated(data, kHead);
  if (!head) return std::nullopt;
  // A GIF or an extended WebP is sized by every frame it holds, to its end:
  // then the whole image is read, as far as an image may be.
  const bool frames =
      head->starts_with("GIF8") || (head->size() >= 16 && head->starts_with("RIFF") &&
                                    std::string_view(*head).substr(8, 8) == "WEBPVP8X");
  // A head shorter than kHead already holds all that the stream yields, so only a full one calls
  // for the second, longer pass.
  if (frames && head->size() == kHead) {
    head = inflated(data, kMaxImageBytes);
    if (!head) return std::nullopt;
  }
  return pixel_size(*head);
}

// Picks the cells for an image of `w` by `h` pixels, shrinking it in proportion if it is too large
// but never enlarging it. With 8 × 16 cells and 80 columns the limit is 640 × 624 pixels, so 1280
// × 720 is halved to 640 × 360 and takes 80 columns and 23 rows.
CellSize fit_cells(std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch,
                   std::uint32_t cols) {
  const std::uint64_t cell_w = std::max<std::uint32_t>(cw, 1),
                      cell_h = std::max<std::uint32_t>(ch, 1);
  // A width below 20 columns is not used; 80 stands in for it.
  const std::uint64_t width = cols < 20 ? 80 : cols;
  const std::uint64_t mw = std::min<std::uint64_t>(cell_w * width, 2400), mh = cell_h * 39;
  std::uint64_t pw, ph;
  if (w == 0 || h == 0) {
    // The size is unknown, so at most 320 × 240 pixels are assumed: 40 columns and 15 rows with 8
    // × 16 cells.
    pw = std::min<std::uint64_t>(cell_w * width, 320);
    ph = std::min<std::uint64_t>(mh, 240);
  } else if (h <= mh && w <= mw) {
    pw = w;
    ph = h;
  } else {
    double s = std::min(static_cast<double>(mw) / w, static_cast<double>(mh) / h);
    // At least one pixel stays each way, so a very long, thin image does not shrink to nothing.
    pw = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(w * s)));
    ph = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(h * s)));
  }
  // Parts of a cell count as whole ones, and even the smallest image gets 2 rows.
  std::uint64_t rows = std::clamp<std::uint64_t>((ph + cell_h - 1) / cell_h, 2, 39);
  std::uint64_t across = std::min<std::uint64_t>((pw + cell_w - 1) / cell_w, width);
  return {static_cast<std::uint32_t>(across == 0 ? 1 : across), static_cast<std::uint32_t>(rows)};
}

}  // namespace vsl_term::images
