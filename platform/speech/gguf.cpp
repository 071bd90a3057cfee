/*
 * Reads the header, metadata and tensor table of a GGUF model and checks that each tensor lies
 * inside the file, without loading tensor data. A `Reader` walks the input strictly forward
 * through a `Source`, which is either memory or an open file and refuses to go past its known
 * size. Counts and lengths claimed by the file are compared with the bytes left before memory is
 * set aside for them. The first error ends the reading and is returned as text. The alignment and
 * the tensors' places are settled last, once the whole table has been read.
 */
#include "platform/speech/gguf.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::speech::gguf {
namespace {

constexpr std::uint32_t kMaxDims = 4;
// Bounds the recursion in `value`. Arrays at depths 0 to 3 are read, and one more level is
// refused.
constexpr int kMaxArrayDepth = 4;
constexpr std::uint64_t kDefaultAlignment = 32;

// Bytes that a source can hand out in order; `left` is what remains of it.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool take(void* out, std::size_t n) = 0;
  virtual bool skip(std::uint64_t n) = 0;
  std::uint64_t pos() const { return pos_; }
  // Cannot wrap below zero, because `pos_` moves only after a step was found to fit.
  std::uint64_t left() const { return size_ - pos_; }

 protected:
  explicit Source(std::uint64_t size) : size_(size) {}
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : Source(bytes.size()), bytes_(bytes) {}
  bool take(void* out, std::size_t n) override {
    // Comparing with `left()` avoids computing `pos_ + n`, which could overflow for a huge `n`.
    if (n > left()) return false;
    // The data pointer of an empty span may be null, which `memcpy` does not accept even for zero
    // bytes.
    if (n) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(std::uint64_t n) override {
    if (n > left()) return false;
    pos_ += n;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public Source {
 public:
  // Borrows the open file and does not close it. Reading must start at the file's beginning, where
  // `pos_` is 0.
  FileSource(std::FILE* f, std::uint64_t size) : Source(size), f_(f) {}
  bool take(void* out, std::size_t n) override {
    if (n > left()) return false;
    // After a short read the file position and `pos_` may differ, so a failed source must not be
    // used further. The reader stops at the first failure.
    if (n && std::fread(out, 1, n, f_) != n) return false;
    pos_ += n;
    return true;
  }
  bool skip(std::uint64_t n) override {
    // Seeking past the end of a file succeeds, so this check is what catches a skip that is too
    // long.
    if (n > left()) return false;
    if (std::fseek(f_, static_cast<long>(pos_ + n), SEEK_SET) != 0) return false;
    pos_ += n;
    return true;
  }

 private:
  std::FILE* f_;
};

// Block size (elements) and bytes per block of the tensor types a model may hold.
struct TypeSize {
  std::uint32_t block;
  std::uint32_t bytes;
};
std::optional<TypeSize> type_size(std::uint32_t t) {
  switch (t) {
    case 0: return TypeSize{1, 4};      // f32
    case 1: return TypeSize{1, 2};      // f16
    case 2: return TypeSize{32, 18};    // q4_0
    case 3: return TypeSize{32, 20};    // q4_1
    case 6: return TypeSize{32, 22};    // q5_0
    case 7: return TypeSize{32, 24};    // q5_1
    case 8: return TypeSize{32, 34};    // q8_0
    case 9: return TypeSize{32, 36};    // q8_1
    case 10: return TypeSize{256, 84};  // q2_k
    case 11: return TypeSize{256, 110}; // q3_k
    case 12: return TypeSize{256, 144}; // q4_k
    case 13: return TypeSize{256, 176}; // q5_k
    case 14: return TypeSize{256, 210}; // q6_k
    case 15: return TypeSize{256, 292}; // q8_k
    case 24: return TypeSize{1, 1};     // i8
    case 25: return TypeSize{1, 2};     // i16
    case 26: return TypeSize{1, 4};     // i32
    case 27: return TypeSize{1, 8};     // i64
    case 28: return TypeSize{1, 8};     // f64
    case 30: return TypeSize{1, 2};     // bf16
    default: return std::nullopt;
  }
}

class Reader {
 public:
  explicit Reader(Source& src) : src_(src) {}

  // The order follows the file: magic, version, both counts, metadata, then the tensor table.
  // Nothing can be read out of turn, as a source only moves forward.
  base::Result<File> run() {
    File file;
    std::array<char, 4> magic{};
    if (!src_.take(magic.data(), 4) || std::memcmp(magic.data(), "GGUF", 4) != 0)
      return base::fail("not a GGUF file: it does not begin with \"GGUF\"");
    if (!u32(file.version)) return short_file("header");
    if (file.version != 2 && file.version != 3)
      return base::fail("GGUF version {} is not supported", file.version);
    std::uint64_t tensor_count = 0, kv_count = 0;
    if (!u64(tensor_count) || !u64(kv_count)) return short_file("header");
    // Each entry takes at least 12 bytes (a key length and a type); each tensor at least 24.
    if (kv_count > src_.left() / 12) return base::fail("the file claims {} metadata entries, more than it can hold", kv_count);
    for (std::uint64_t i = 0; i < kv_count; ++i) {
      std::string key;
      if (auto s = string(key, "metadata key"); !s) return std::unexpected(s.error());
      std::uint32_t type = 0;
      if (!u32(type)) return short_file("metadata");
      auto value = this->value(type, key, 0);
      if (!value) return std::unexpected(value.error());
      if (!file.metadata.emplace(std::move(key), std::move(*value)).second)
        return base::fail("the metadata key {} appears twice", key);
    }
    // Checked before the reserve below, so a false count cannot ask for a huge amount of memory.
    // With 240 bytes left, at most 10 tensors pass.
    if (tensor_count > src_.left() / 24) return base::fail("the file claims {} tensors, more than it can hold", tensor_count);
    file.tensors.reserve(tensor_count);
    for (std::uint64_t i = 0; i < tensor_count; ++i) {
      Tensor t;
      if (auto s = string(t.name, "tensor name"); !s) return std::unexpected(s.error());
      std::uint32_t dims = 0;
      if (!u32(dims)) return short_file("tensor table");
      if (dims == 0 || dims > kMaxDims) return base::fail("tensor {} has {} dimensions", t.name, dims);
      std::uint64_t elements = 1;
      for (std::uint32_t d = 0; d < dims; ++d) {
        std::uint64_t n = 0;
        if (!u64(n)) return short_file("tensor table");
        // Zero is tested first, which keeps the division valid. The division then tells whether
        // the product would overflow before it is made.
        if (n == 0 || elements > UINT64_MAX / n) return base::fail("tensor {} has an impossible shape", t.name);
        elements *= n;
        t.dims.push_back(n);
      }
      if (!u32(t.type) || !u64(t.offset)) return short_file("tensor table");
      auto size = type_size(t.type);
      if (!size) return base::fail("tensor {} has the unknown type {}", t.name, t.type);
      // Packed types store elements in whole blocks: 48 elements of q4_0 are refused, since 48 %
      // 32 leaves 16.
      if (elements % size->block != 0) return base::fail("tensor {} does not fill whole blocks of its type", t.name);
      // For example, 4096 elements of q4_0 are 128 blocks of 18 bytes, or 2304 bytes.
      t.bytes = elements / size->block * size->bytes;
      file.tensors.push_back(std::move(t));
    }
    std::uint64_t alignment = kDefaultAlignment;
    // The key may stand anywhere in the metadata, so it is looked up only after all entries are
    // read.
    if (auto it = file.metadata.find("general.alignment"); it != file.metadata.end()) {
      // Unsigned numbers of every width are kept as 64 bits, so any of them is accepted here,
      // while signed ones are refused.
      auto* a = std::get_if<std::uint64_t>(&it->second);
      // A power of two shares no bit with the number below it: 32 & 31 is 0, but 48 & 47 is 32.
      if (!a || *a == 0 || (*a & (*a - 1)) != 0 || *a > 65536)
        return base::fail("general.alignment is not a power of two");
      alignment = *a;
    }
    const std::uint64_t end_of_table = src_.pos();
    // Rounds up to the next multiple of the alignment: a table ending at 1001 with alignment 32
    // puts the data at 1024.
    file.data_offset = (end_of_table + alignment - 1) / alignment * alignment;
    // A file without tensors may end right after its table, with no padding up to the data.
    if (file.data_offset > end_of_table + src_.left() && !file.tensors.empty())
      return short_file("tensor data");
    // Position plus remainder is the full size of the input. In a file without tensors it can be
    // smaller than `data_offset`, and the subtraction would then wrap around.
    const std::uint64_t data_bytes = end_of_table + src_.left() >= file.data_offset
                                         ? end_of_table + src_.left() - file.data_offset
                                         : 0;
    for (const auto& t : file.tensors) {
      if (t.offset % alignment != 0) return base::fail("tensor {} is not aligned", t.name);
      // Offsets count from `data_offset`. Subtracting instead of adding avoids overflow: with 1024
      // data bytes, a tensor of 100 bytes at 960 is refused because only 64 remain.
      if (t.offset > data_bytes || t.bytes > data_bytes - t.offset)
        return base::fail("tensor {} lies past the end of the file", t.name);
    }
    return file;
  }

 private:
  // Returns a bare error, which converts to the result type of whichever function is giving up.
  std::unexpected<std::string> short_file(std::string_view where) {
    return std::unexpected(fmt::format("the file ends inside its {}", where));
  }
  // The bytes go into the integer as they stand, so the host must have the same byte order as the
  // file.
  bool u32(std::uint32_t& v) { return src_.take(&v, 4); }
  bool u64(std::uint64_t& v) { return src_.take(&v, 8); }

  base::Status string(std::string& out, std::string_view what) {
    std::uint64_t n = 0;
    if (!u64(n)) return short_file(what);
    // Must come before the resize, or a false length would decide how much memory is taken. A
    // length of 0 is valid and gives an empty text.
    if (n > src_.left()) return base::fail("a {} of {} bytes is longer than the rest of the file", what, n);
    out.resize(n);
    if (!src_.take(out.data(), n)) return short_file(what);
    return {};
  }

  // Reads one value of the given type. `depth` is the number of arrays around it, 0 for a metadata
  // entry itself, and `key` serves only the error messages.
  base::Result<Value> value(std::uint32_t type, const std::string& key, int depth) {
    // Fills the first `bytes` of eight zeroed bytes. Each case then copies out just its own width.
    auto scalar = [&](std::size_t bytes) -> base::Result<std::array<std::uint8_t, 8>> {
      std::array<std::uint8_t, 8> raw{};
      if (!src_.take(raw.data(), bytes)) return short_file("metadata");
      return raw;
    };
    switch (static_cast<Type>(type)) {
      case Type::U8: case Type::U16: case Type::U32: case Type::U64: {
        const std::size_t n = fixed_size(static_cast<Type>(type));
        auto raw = scalar(n);
        if (!raw) return std::unexpected(raw.error());
        std::uint64_t v = 0;
        // `v` starts at zero, so the bytes not copied stay clear and a narrow number keeps its
        // value.
        std::memcpy(&v, raw->data(), n);
        return Value{v};
      }
      case Type::I8: case Type::I16: case Type::I32: case Type::I64: {
        const std::size_t n = fixed_size(static_cast<Type>(type));
        auto raw = scalar(n);
        if (!raw) return std::unexpected(raw.error());
        std::int64_t v = 0;
        // A signed number passes through a variable of its own width so that its sign is extended.
        // The byte 0xFF must become -1, not 255.
        if (n == 1) { std::int8_t x; std::memcpy(&x, raw->data(), 1); v = x; }
        if (n == 2) { std::int16_t x; std::memcpy(&x, raw->data(), 2); v = x; }
        if (n == 4) { std::int32_t x; std::memcpy(&x, raw->data(), 4); v = x; }
        if (n == 8) std::memcpy(&v, raw->data(), 8);
        return Value{v};
      }
      case Type::F32: {
        auto raw = scalar(4);
        if (!raw) return std::unexpected(raw.error());
        float f;
        std::memcpy(&f, raw->data(), 4);
        // Both float widths end up as double, so users of the metadata meet one type only.
        return Value{static_cast<double>(f)};
      }
      case Type::F64: {
        auto raw = scalar(8);
        if (!raw) return std::unexpected(raw.error());
        double d;
        std::memcpy(&d, raw->data(), 8);
        return Value{d};
      }
      case Type::Bool: {
        auto raw = scalar(1);
        if (!raw) return std::unexpected(raw.error());
        // Bytes other than 0 and 1 are refused rather than taken as true.
        if ((*raw)[0] > 1) return base::fail("the metadata key {} holds a bad truth value", key);
        return Value{(*raw)[0] == 1};
      }
      case Type::String: {
        std::string s;
        if (auto st = string(s, "metadata text"); !st) return std::unexpected(st.error());
        return Value{std::move(s)};
      }
      case Type::Array: {
        if (depth >= kMaxArrayDepth) return base::fail("the metadata key {} nests arrays too deeply", key);
        std::uint32_t inner = 0;
        std::uint64_t count = 0;
        if (!u32(inner) || !u64(count)) return short_file("metadata");
        if (static_cast<Type>(inner) == Type::String) {
          // Each string takes at least its 8-byte length.
          if (count > src_.left() / 8) return base::fail("the metadata key {} claims more texts than the file holds", key);
          std::vector<std::string> list;
          // The bound just above limits this reserve to one string for every 8 bytes left.
          list.reserve(count);
          for (std::uint64_t i = 0; i < count; ++i) {
            std::string s;
            if (auto st = string(s, "metadata text"); !st) return std::unexpected(st.error());
            list.push_back(std::move(s));
          }
          return Value{std::move(list)};
        }
        // Takes F64 as the highest type number. This must precede `fixed_size`, which would answer
        // 8 for an unknown type.
        if (inner > static_cast<std::uint32_t>(Type::F64))
          return base::fail("the metadata key {} has the unknown value type {}", key, inner);
        if (static_cast<Type>(inner) == Type::Array) {
          // An inner array takes at least 12 bytes: 4 for its type and 8 for its count.
          if (count > src_.left() / 12) return base::fail("the metadata key {} claims more arrays than the file holds", key);
          // Inner arrays are read only to check them and move past them, and their values are
          // dropped.
          for (std::uint64_t i = 0; i < count; ++i)
            if (auto v = value(inner, key, depth + 1); !v) return std::unexpected(v.error());
        } else {
          const std::uint64_t each = fixed_size(static_cast<Type>(inner));
          // Dividing keeps a huge count from overflowing the product, so `count * each` below is
          // known to fit.
          if (count > src_.left() / each) return base::fail("the metadata key {} claims more values than the file holds", key);
          if (!src_.skip(count * each)) return short_file("metadata");
        }
        // Number arrays are recorded by element type and count alone, so the numbers themselves
        // cannot be had from the result.
        return Value{NumberArray{static_cast<Type>(inner), count}};
      }
    }
    return base::fail("the metadata key {} has the unknown value type {}", key, type);
  }

  // Everything not listed gives 8, texts and arrays included, so callers must have handled those
  // types before.
  static std::size_t fixed_size(Type t) {
    switch (t) {
      case Type::U8: case Type::I8: case Type::Bool: return 1;
      case Type::U16: case Type::I16: return 2;
      case Type::U32: case Type::I32: case Type::F32: return 4;
      default: return 8;
    }
  }

  // The source must outlive the reader. Both entry points below keep it on their stack during
  // `run`.
  Source& src_;
};

}  // namespace

// A missing key and a value of another type look the same to the caller. The text is returned as a
// copy.
std::optional<std::string> File::text(std::string_view key) const {
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

// Points into the metadata, so it holds only as long as this file object and that entry do. It is
// null for a missing key or any other type.
const std::vector<std::string>* File::texts(std::string_view key) const {
  auto it = metadata.find(key);
  if (it == metadata.end()) return nullptr;
  return std::get_if<std::vector<std::string>>(&it->second);
}

// The bytes are needed only during the call: names and texts are copied out, and tensors are
// described by offset and size.
base::Result<File> parse(std::span<const std::uint8_t> bytes) {
  MemorySource src(bytes);
  return Reader(src).run();
}

base::Result<File> read(const std::filesystem::path& path) {
  // Closes the file on every way out. The deleter is not run for a null pointer, so a failed open
  // is fine.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return base::fail("{}: {}", path.string(), std::strerror(errno));
  std::error_code ec;
  // The size is taken once, and every claim in the file is measured against it. If the file
  // shrinks meanwhile, `take` fails on the short read.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::fail("{}: {}", path.string(), ec.message());
  FileSource src(f.get(), size);
  return Reader(src).run();
}

}  // namespace platform::speech::gguf
