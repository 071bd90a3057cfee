#include "base/json.h"

#include <fmt/format.h>

namespace base {
namespace {

// Builds the value through the library's own tree builder, counting the
// nesting as it goes, so a depth bomb stops at the limit instead of growing
// the tree (and the stack of whoever copies or prints it later). The
// library's callback parser would do the counting too, but it rescans each
// parent after every value it closes, which makes many small objects
// quadratic.
template <class J>
class Builder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  Builder(J& root, int max_depth) : dom_(root, /*allow_exceptions=*/false), max_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool key(string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool end_array() { return --depth_, dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    if (++depth_ <= max_) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  int max_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

template <class J>
Result<J> parse_as(std::string_view text, std::string_view what, int max_depth) {
  // The library reads a NUL byte as the end of the input, so `{"a":1}\0{"b":2}`
  // would pass as its first document. A NUL is never valid JSON text.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail("{} is not valid JSON: a NUL byte at offset {}.", what, nul);
  J value;
  Builder<J> builder(value, max_depth);
  try {
    if (J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                     /*strict=*/true, /*ignore_comments=*/false))
      return value;
  } catch (const typename J::exception& e) {
    return fail("{} is not valid JSON: {}", what, e.what());
  }
  if (builder.too_deep()) return fail("{} nests deeper than {} levels.", what, max_depth);
  std::string detail = builder.error();
  // nlohmann prefixes "[json.exception.parse_error.101] parse error at ...".
  if (auto close = detail.find("] "); close != std::string::npos) detail.erase(0, close + 2);
  return fail("{} is not valid JSON: {}", what, detail);
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, std::string_view what, int max_depth) {
  return parse_as<nlohmann::json>(text, what, max_depth);
}
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, std::string_view what,
                                                  int max_depth) {
  return parse_as<nlohmann::ordered_json>(text, what, max_depth);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace base
