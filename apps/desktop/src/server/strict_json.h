#pragma once
// Strict reading of the small JSON records that servers, helpers and our own
// files hand us. Unlike a plain JSON library this keeps every member of an
// object in order, repeated keys included, and keeps integers apart from
// numbers with a fraction or exponent, so a record reader can refuse a key
// given twice or "1.0" where a whole number belongs.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace server::strict {

struct Member;

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: a negative whole number
  std::uint64_t uint_value = 0;  // Uint: a whole number from 0 up
  double float_value = 0;        // Float: any other number
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;

  bool is_null() const { return kind == Kind::Null; }
  bool is_number() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
};

// One key and value of an object: a struct, since a pair of a type that is
// still incomplete cannot be instantiated by every compiler.
struct Member {
  std::string first;
  Value second;
};

// The one JSON value of `text`, with nothing but JSON whitespace (space, tab,
// line feed, carriage return) around it. A byte-order mark, invalid UTF-8 or
// nesting deeper than `kMaxDepth` is refused.
base::Result<Value> parse(std::string_view text);
inline constexpr int kMaxDepth = 64;

// The members of one record looked up by name: keys match exactly, keys the
// record does not name are skipped, a key given twice is refused. With
// `arrays_by_position` an array stands for the record, read in key order, with
// missing trailing values missing and extra values refused.
class Record {
 public:
  static base::Result<Record> read(const Value& value, std::initializer_list<std::string_view> keys,
                                   bool arrays_by_position);
  // The narrow reading of an object for `keys` alone: any other key is
  // skipped even when it is given twice; one of `keys` given twice is refused.
  static base::Result<Record> narrow(const Value& value,
                                     std::initializer_list<std::string_view> keys);
  // The value under `key` (which must be one of the keys read), or nullptr.
  const Value* get(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, const Value*>> fields_;
};

// Typed readers; each refuses a value of another JSON type, null included.
base::Result<std::string> text(const Value& v);
base::Result<bool> boolean(const Value& v);
// Any finite JSON number, as a double.
base::Result<double> number(const Value& v);
// A number written without fraction or exponent, from 0 to `max`.
base::Result<std::uint64_t> whole(const Value& v, std::uint64_t max);
// A missing or null value is none.
base::Result<std::optional<std::string>> optional_text(const Value* v);

}  // namespace server::strict
