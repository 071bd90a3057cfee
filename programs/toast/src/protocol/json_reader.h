#pragma once
// A strict JSON reader that keeps what the command schema needs and common
// readers throw away: repeated keys in their order, integers apart from
// fractions, and the line and column where each value ends (for messages).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toast::protocol::json {

struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

struct Member;

struct Value {
  enum class Type { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative (an integer below zero)
  double float_value = 0;            // Float (fractions, exponents, integers out of range)
  std::string text;                  // String
  std::vector<Value> items;          // Array
  std::vector<Member> members;       // Object, in order, repeats kept
  Pos end;                           // where reading of this value stopped

  // How a reading error names this value: `string "x"`, `integer `5``, `map` …
  std::string describe() const;
  bool is_null() const { return type == Type::Null; }
};

// One key and value of an object. A struct of its own, not a pair: a pair of
// a type that is still incomplete cannot be instantiated by every compiler.
struct Member {
  std::string first;
  Value second;
};

// " at line {} column {}".
std::string at(Pos pos);

// Reads one JSON value; only white space may follow it. Nesting deeper than
// 128 levels fails. The error text ends with the position.
std::expected<Value, std::string> read(std::string_view bytes);

}  // namespace toast::protocol::json
