/*
 * Turns JSON text into checked C++ values while keeping repeated keys visible, which an ordinary
 * JSON object would merge. parse() refuses some inputs up front, then lets the library's event
 * parser drive a Builder that grows a tree of Value nodes. Record::read or Record::narrow matches
 * an object's members to a list of wanted keys, and the small readers at the end convert one Value
 * or say what was found instead. A Record only points into the tree, so the tree must outlive it.
 */
#include "server/strict_json.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace server::strict {
namespace {

using Json = nlohmann::json;

// Builds a Value tree from the parser's events, keeping repeated keys.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Value root;
  // Stays empty until a handler stops the parse with a reason; parse() puts it into its own
  // failure.
  std::string error;

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.kind = Value::Kind::Bool;
    x.boolean = v;
    return put(std::move(x));
  }
  // The parser raises this event only for integers written with a minus sign: -7 comes here, 7
  // goes to number_unsigned. An integer too large for 64 bits arrives as a float.
  bool number_integer(number_integer_t v) override {
    Value x;
    x.kind = Value::Kind::Int;
    x.int_value = v;
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    x.kind = Value::Kind::Uint;
    x.uint_value = v;
    return put(std::move(x));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Value x;
    x.kind = Value::Kind::Float;
    x.float_value = v;
    return put(std::move(x));
  }
  bool string(string_t& v) override {
    Value x;
    x.kind = Value::Kind::String;
    x.text = std::move(v);
    return put(std::move(x));
  }
  // JSON text has no binary values; the event belongs to the library's binary formats.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value x;
    x.kind = Value::Kind::Object;
    return open(std::move(x));
  }
  // The member starts as null, and the value event that follows overwrites it through slot(). A
  // repeated key adds a second member, so Record can still notice it.
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value x;
    x.kind = Value::Kind::Array;
    return open(std::move(x));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Where the next value goes: the root, the end of an array, or the last key's slot.
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    // Counts open containers only: with kMaxDepth of them open, one more "[" or "{" ends the
    // parse, while a plain value there is still accepted.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error = "nested too deeply";
      return false;
    }
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  // The containers still open, outermost first. Only the last one gains elements, and its own
  // children are closed by then, so growing it cannot move a Value that this stack points to.
  std::vector<Value*> stack_;
};

const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "true or false";
    case Value::Kind::Int:
    case Value::Kind::Uint:
    case Value::Kind::Float:
      return "a number";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Array:
      return "a list";
    case Value::Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace

base::Result<Value> parse(std::string_view text) {
  // The JSON library would skip a byte-order mark; a record must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return base::fail("the text begins with a byte-order mark");
  // The JSON library takes a NUL byte for the end of the text; JSON has no raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) return base::fail("the text holds a NUL byte");
  Builder b;
  // The last two arguments demand that nothing follows the document and treat comments as errors.
  bool ok = Json::sax_parse(text, &b, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) return base::fail("not valid JSON: {}", b.error.empty() ? "malformed" : b.error);
  return std::move(b.root);
}

// The strict form: a repeated key fails even when it is not among `keys`, while a single unknown
// key is ignored. With `arrays_by_position`, a list fills the keys in order: for keys "a", "b" the
// list [7] gives "a" the 7 and leaves "b" null.
base::Result<Record> Record::read(const Value& value, std::initializer_list<std::string_view> keys,
                                  bool arrays_by_position) {
  Record r;
  for (auto k : keys) r.fields_.emplace_back(k, nullptr);
  if (value.kind == Value::Kind::Object) {
    std::set<std::string_view> seen;
    for (const auto& [key, member] : value.members) {
      if (!seen.insert(key).second) return base::fail("the key \"{}\" is given twice", key);
      for (auto& [name, slot] : r.fields_)
        if (name == key) slot = &member;
    }
    return r;
  }
  if (value.kind == Value::Kind::Array && arrays_by_position) {
    if (value.items.size() > r.fields_.size())
      return base::fail("a list holds more values than its record");
    for (std::size_t i = 0; i < value.items.size(); ++i) r.fields_[i].second = &value.items[i];
    return r;
  }
  return base::fail("expected an object, found {}", kind_name(value.kind));
}

// The lenient form: only a repeat of a listed key fails, and a list is never accepted.
base::Result<Record> Record::narrow(const Value& value,
                                    std::initializer_list<std::string_view> keys) {
  if (value.kind != Value::Kind::Object)
    return base::fail("expected an object, found {}", kind_name(value.kind));
  Record r;
  for (auto k : keys) r.fields_.emplace_back(k, nullptr);
  for (const auto& [key, member] : value.members)
    for (auto& [name, slot] : r.fields_) {
      if (name != key) continue;
      // A filled slot means that this key was met before, even if its value was a JSON null, since
      // the slot then points to a null Value.
      if (slot) return base::fail("the key \"{}\" is given twice", key);
      slot = &member;
    }
  return r;
}

// Null both for a key that the input left out and for one that was never listed; a JSON null gives
// a pointer to a null Value.
const Value* Record::get(std::string_view key) const {
  for (const auto& [name, slot] : fields_)
    if (name == key) return slot;
  return nullptr;
}

base::Result<std::string> text(const Value& v) {
  if (v.kind != Value::Kind::String)
    return base::fail("expected a string, found {}", kind_name(v.kind));
  return v.text;
}

base::Result<bool> boolean(const Value& v) {
  if (v.kind != Value::Kind::Bool)
    return base::fail("expected true or false, found {}", kind_name(v.kind));
  return v.boolean;
}

// Whole numbers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
base::Result<double> number(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Int:
      return static_cast<double>(v.int_value);
    case Value::Kind::Uint:
      return static_cast<double>(v.uint_value);
    case Value::Kind::Float:
      // A literal too large for a double ("1e400") is refused, not read as infinity.
      if (!std::isfinite(v.float_value)) return base::fail("the number is out of range");
      return v.float_value;
    default:
      return base::fail("expected a number, found {}", kind_name(v.kind));
  }
}

base::Result<std::uint64_t> whole(const Value& v, std::uint64_t max) {
  // "-0" arrives as a signed zero and is still a whole number in range.
  bool zero = v.kind == Value::Kind::Int && v.int_value == 0;
  // Kind decides before size: 5.0 and 1e3 are floats and are refused although their values are
  // whole, and so is any negative integer.
  if (!zero && (v.kind != Value::Kind::Uint || v.uint_value > max))
    return base::fail("expected a whole number from 0 to {}", max);
  return zero ? 0 : v.uint_value;
}

// A missing key and a JSON null both give an empty optional; another kind, such as a number, is
// still an error.
base::Result<std::optional<std::string>> optional_text(const Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto t = text(*v);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

}  // namespace server::strict
