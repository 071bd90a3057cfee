/*
 * Parses one JSON text into a tree of Value by recursive descent, without building on a general
 * JSON library. Reader walks the bytes once: value looks at the first character and hands over to
 * literal, string, array, object or number, and array and object call value again for what they
 * contain. Each parsing method returns false on failure after fail has stored the message and
 * position in error_, and the callers pass that false straight up to document. All of them share
 * the byte index i_ and the position pos_, which have to move together.
 */
#include "protocol/json_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace toast::protocol::json {
namespace {

// Bounds the recursion of value, array and object, and with it the stack that input can make them
// use. The outermost value has depth 0, so 128 nested brackets are read and the 129th fails.
constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Works once per Reader, since the index and position are not reset. For the text `1 2` the
  // value ends at column 1, and stepping over the `2` makes the error name column 3.
  std::expected<Value, std::string> document() {
    Value v;
    if (!value(v, 0)) return std::unexpected(error_);
    skip_space();
    if (i_ < s_.size()) {
      advance();
      return std::unexpected("trailing characters" + at(pos_));
    }
    return v;
  }

 private:
  // Appends the position reached so far. Branches that advance before failing do so to count the
  // offending character: the text `x` fails at column 1, while an empty text fails at column 0.
  bool fail(std::string what) {
    error_ = std::move(what) + at(pos_);
    return false;
  }
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void advance() {
    // A newline starts the next line at column 0, so the first character read on it brings the
    // column to 1.
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }
  void skip_space() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  // Does not look at what follows the word. In `nullx` the word is accepted, and the `x` is then
  // refused by document or by the enclosing array or object.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return fail("expected ident");
      }
      advance();
    }
    return true;
  }

  // Expects a fresh `v`, because string, array and object append to what is already there. On
  // failure `v` may be left half filled.
  bool value(Value& v, int depth) {
    skip_space();
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        v.type = Value::Type::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        v.type = Value::Type::Bool, v.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        v.type = Value::Type::Bool, v.boolean = false;
        break;
      case '"':
        advance();
        if (!string(v.text)) return false;
        v.type = Value::Type::String;
        break;
      case '[':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        if (!array(v, depth + 1)) return false;
        break;
      case '{':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        if (!object(v, depth + 1)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(v)) return false;
          break;
        }
        advance();
        return fail("expected value");
    }
    // Taken before any following white space is skipped, so the position is that of the last
    // character of the value.
    v.end = pos_;
    return true;
  }

  bool array(Value& v, int depth) {
    v.type = Value::Type::Array;
    skip_space();
    if (!eof() && peek() == ']') {
      advance();
      return true;
    }
    for (;;) {
      v.items.emplace_back();
      // The reference to the last item stays good during the call, since the nested value adds
      // only to its own vectors.
      if (!value(v.items.back(), depth)) return false;
      skip_space();
      if (eof()) return fail("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') return true;
      if (c != ',') return fail("expected `,` or `]`");
      skip_space();
      // Without this test the bracket after the comma would be reported by value as a missing
      // value.
      if (!eof() && peek() == ']') return fail("trailing comma");
    }
  }

  bool object(Value& v, int depth) {
    v.type = Value::Type::Object;
    skip_space();
    if (!eof() && peek() == '}') {
      advance();
      return true;
    }
    for (;;) {
      skip_space();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("key must be a string");
      }
      advance();
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      // The key is added without a search for an earlier equal one, so `{"a":1,"a":2}` gives two
      // members and the caller decides what a repeat means.
      v.members.emplace_back(std::move(key), Value{});
      if (!value(v.members.back().second, depth)) return false;
      skip_space();
      if (eof()) return fail("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') return true;
      if (c != ',') return fail("expected `,` or `}`");
      skip_space();
      if (!eof() && peek() == '}') return fail("trailing comma");
    }
  }

  // Reads exactly four hex digits, in either case, most significant first: `00e9` gives 0xE9.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      advance();
      int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // Starts after the opening quote and consumes the closing one. The decoded text is appended to
  // `out`, both for string values and for object keys.
  bool string(std::string& out) {
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return true;
      }
      if (c < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (eof()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t u;
            if (!hex4(u)) return false;
            // A low surrogate is valid only as the second half of a pair, and that half is
            // consumed below together with the first.
            if (u >= 0xDC00 && u <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
            if (u >= 0xD800 && u <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                return fail("lone leading surrogate in hex escape");
              advance(), advance();
              std::uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            }
            base::utf8::append(out, u);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      // Copy one UTF-8 character after checking that it is well-formed.
      std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      // A length of 0 marks a byte that cannot start a character. The size test keeps the loop
      // below from reading past the end of the input.
      if (n == 0 || i_ + n > s_.size()) {
        advance();
        return fail("invalid unicode code point");
      }
      for (std::size_t k = 1; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(s_[i_ + k]);
        // The range of the second byte depends on the first. The narrower limits after 0xE0 and
        // 0xF0 rule out overlong forms, the one after 0xED rules out encoded surrogates, and the
        // one after 0xF4 rules out code points above 0x10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) {
          advance();
          return fail("invalid unicode code point");
        }
      }
      out.append(s_.substr(i_, n));
      // Moves the index by bytes but the column by one, so a character of several bytes counts as
      // a single column. Calling advance for each byte would count it several times.
      i_ += n;
      ++pos_.column;
    }
  }

  // Checks the JSON number grammar by hand first, because strtoull and strtod also accept forms
  // that JSON forbids, such as a leading plus sign or hexadecimal.
  bool number(Value& v) {
    std::size_t start = i_;
    bool negative = peek() == '-';
    if (negative) advance();
    if (eof()) return fail("EOF while parsing a value");
    // A leading zero stands alone. In `01` the number ends after the `0`, and the `1` is refused
    // by whoever reads on.
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      advance();
      if (eof() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    // The copy gives the C conversion functions the terminating null that a string_view does not
    // promise.
    std::string digits(s_.substr(start, i_ - start));
    if (!is_float) {
      // The conversions report overflow only by setting errno, so an old value has to be cleared
      // first. An integer that does not fit falls through to strtod: 18446744073709551615 stays
      // Unsigned, and one more becomes a Float.
      errno = 0;
      if (!negative) {
        unsigned long long u = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno == 0) {
          v.type = Value::Type::Unsigned, v.unsigned_value = u;
          return true;
        }
      } else {
        long long n = std::strtoll(digits.c_str(), nullptr, 10);
        if (errno == 0) {
          if (n == 0) {  // "-0" is a float zero with its sign, as an integer it would lose it
            v.type = Value::Type::Float, v.float_value = -0.0;
          } else {
            v.type = Value::Type::Negative, v.negative_value = n;
          }
          return true;
        }
      }
    }
    double d = std::strtod(digits.c_str(), nullptr);
    // A number too large for a double, such as `1e400`, comes back as infinity and is refused
    // here.
    if (!std::isfinite(d)) return fail("number out of range");
    v.type = Value::Type::Float, v.float_value = d;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Pos pos_;
  std::string error_;
};

}  // namespace

std::string at(Pos pos) { return fmt::format(" at line {} column {}", pos.line, pos.column); }

std::string Value::describe() const {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", boolean);
    case Type::Unsigned: return fmt::format("integer `{}`", unsigned_value);
    case Type::Negative: return fmt::format("integer `{}`", negative_value);
    case Type::Float: {
      std::string f = fmt::format("{}", float_value);
      // Keeps a whole float distinct from an integer in messages: a value printed as `2` becomes
      // `2.0`, while `1.5` and `1e+20` already show what they are.
      if (f.find_first_of(".eEn") == std::string::npos) f += ".0";
      return fmt::format("floating point `{}`", f);
    }
    case Type::String: {
      std::string quoted = "\"";
      // Escapes only quotes and backslashes. Control characters in the text go into the
      // description unchanged.
      for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      return "string " + quoted + "\"";
    }
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

std::expected<Value, std::string> read(std::string_view bytes) { return Reader(bytes).document(); }

}  // namespace toast::protocol::json
