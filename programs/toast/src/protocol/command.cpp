/*
 * Turns one line of JSON into a typed Command, or into a message saying what is wrong with it.
 * parse reads the line into a tree of values, command_of picks the command by its tag, and most
 * commands are then filled by record from a table of Field rows. A reader returns a value or an
 * error text, and the first error travels up unchanged until parse prefixes and shortens it.
 * Messages take their position from the `end` of a Value, so a Value assembled here has to carry
 * one. Colours stay plain texts until parse_hex checks them later.
 */
#include "protocol/command.h"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "protocol/json_reader.h"
#include "text/text.h"

namespace toast::protocol {
namespace {

using json::Value;
using Type = Value::Type;
template <class T>
using R = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// The result converts to an R of whatever type the calling reader returns, so it can be returned
// directly.
std::unexpected<std::string> type_error(const Value& v, std::string_view expected) {
  return std::unexpected(
      fmt::format("invalid type: {}, expected {}{}", v.describe(), expected, json::at(v.end)));
}

R<std::string> text_of(const Value& v) {
  if (v.type != Type::String) return type_error(v, "a string");
  return v.text;
}
R<bool> flag_of(const Value& v) {
  if (v.type != Type::Bool) return type_error(v, "a boolean");
  return v.boolean;
}
// Accepts whole numbers from 0 up. A negative one is reported as a bad value and anything else as
// a wrong type, including a Float without a fraction. `shape` is the type name shown in the
// message.
R<std::uint64_t> count_of(const Value& v, std::string_view shape) {
  if (v.type == Type::Unsigned) return v.unsigned_value;
  if (v.type == Type::Negative)
    return std::unexpected(
        fmt::format("invalid value: {}, expected {}{}", v.describe(), shape, json::at(v.end)));
  return type_error(v, shape);
}
// Integers are accepted as well, so a volume may be written as 1; beyond 2^53 the conversion can
// lose the last digits.
R<double> number_of(const Value& v) {
  switch (v.type) {
    case Type::Unsigned: return static_cast<double>(v.unsigned_value);
    case Type::Negative: return static_cast<double>(v.negative_value);
    case Type::Float: return v.float_value;
    default: return type_error(v, "f64");
  }
}

// Reads an optional field: null counts as left out.
template <class T, class F>
Status optional_into(std::optional<T>& out, const Value& v, F&& read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = read(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}
// Differs from optional_into in that null reaches the reader and is refused by it. It runs only
// for a value that is there: record reports no absent key, and the member then keeps its default.
template <class T, class F>
Status required_into(T& out, const Value& v, F&& read) {
  auto r = read(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// One row of a record's table: a key and the setter that reads a value into its member. Objects
// find a row by name, arrays by position.
template <class Rec>
struct Field {
  const char* name;
  std::function<Status(Rec&, const Value&)> set;
};

// A record written as an object (keys in any order, unknown keys ignored,
// repeats refused) or as an array of its values in field order.
template <class Rec>
R<Rec> record(const Value& v, std::string_view shape, const std::vector<Field<Rec>>& fields) {
  // Value-initialized, so members that the input does not mention keep their defaults.
  Rec rec{};
  if (v.type == Type::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.members) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (key != fields[f].name) continue;
        // Repeats are tracked by row, so the second `title` in an object is refused even if both
        // hold the same text. Keys without a row fall through the loop and are not tracked.
        if (seen[f])
          return std::unexpected(
              fmt::format("duplicate field `{}`{}", key, json::at(value.end)));
        seen[f] = true;
        if (auto s = fields[f].set(rec, value); !s) return std::unexpected(s.error());
        break;
      }
    }
    return rec;
  }
  if (v.type == Type::Array) {
    // Only too many values are refused. A shorter array fills the leading rows: the values "a1"
    // and "Hi" for a post set `id` and `title` and leave the rest alone.
    if (v.items.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements{}",
                                         v.items.size(), shape, fields.size(), json::at(v.end)));
    for (std::size_t i = 0; i < v.items.size(); ++i)
      if (auto s = fields[i].set(rec, v.items[i]); !s) return std::unexpected(s.error());
    return rec;
  }
  return type_error(v, shape);
}

// A name of a unit variant: a text, or an object with the name as its single
// key and null or {} as its value.
template <class E, std::size_t N>
R<E> name_of(const Value& v, const std::array<std::pair<const char*, E>, N>& names,
             std::string_view expected_list) {
  const std::string* name = nullptr;
  if (v.type == Type::String) {
    name = &v.text;
  } else if (v.type == Type::Object) {
    // An object stands for its one key: {"warn": null} and {"warn": {}} both read as "warn", while
    // {"warn": 1} is refused.
    if (v.members.size() != 1)
      return std::unexpected(fmt::format("invalid value: map, expected map with a single key{}",
                                         json::at(v.end)));
    const Value& inner = v.members[0].second;
    if (!inner.is_null() && !(inner.type == Type::Object && inner.members.empty()))
      return type_error(inner, "unit variant");
    name = &v.members[0].first;
  } else {
    return type_error(v, "string or map");
  }
  // The match is exact, so `Warn` is unknown although `warn` is not.
  for (const auto& [n, e] : names)
    if (*name == n) return e;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of {}{}", *name, expected_list, json::at(v.end)));
}

// Two spellings lead to KindName::Warn. The list in kind_of's message is written by hand, so a
// name added here has to be added there too.
constexpr std::array<std::pair<const char*, KindName>, 5> kKinds{{{"info", KindName::Info},
                                                                  {"success", KindName::Success},
                                                                  {"warn", KindName::Warn},
                                                                  {"warning", KindName::Warn},
                                                                  {"error", KindName::Error}}};
constexpr std::array<std::pair<const char*, SchemeName>, 3> kSchemes{
    {{"light", SchemeName::Light}, {"dark", SchemeName::Dark}, {"system", SchemeName::System}}};

R<KindName> kind_of(const Value& v) {
  return name_of(v, kKinds, "`info`, `success`, `warn`, `warning`, `error`");
}
R<SchemeName> scheme_of(const Value& v) {
  return name_of(v, kSchemes, "`light`, `dark`, `system`");
}

// Both macros make a table row whose setter runs `reader` on the value and stores the result in
// `member`; they differ in how they treat null.
#define OPT(Rec, key, member, reader) \
  Field<Rec> { key, [](Rec& r, const Value& v) { return optional_into(r.member, v, reader); } }
#define REQ(Rec, key, member, reader) \
  Field<Rec> { key, [](Rec& r, const Value& v) { return required_into(r.member, v, reader); } }

R<ActionCmd> action_of(const Value& v) {
  // Built on the first call and reused afterwards, as are the tables of the readers below.
  static const std::vector<Field<ActionCmd>> fields{REQ(ActionCmd, "id", id, text_of),
                                                    REQ(ActionCmd, "label", label, text_of)};
  return record(v, "struct ActionCmd", fields);
}

// The first bad element refuses the whole list. An empty array is accepted, and the number of
// actions is not limited here.
R<std::vector<ActionCmd>> actions_of(const Value& v) {
  if (v.type != Type::Array) return type_error(v, "a sequence");
  std::vector<ActionCmd> out;
  for (const Value& item : v.items) {
    auto a = action_of(item);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

R<PostAccentCmd> post_accent_of(const Value& v) {
  static const std::vector<Field<PostAccentCmd>> fields{
      OPT(PostAccentCmd, "light", light, text_of), OPT(PostAccentCmd, "dark", dark, text_of)};
  return record(v, "struct PostAccentCmd", fields);
}

// These two fix the type name that count_of puts in its message. They stand at namespace scope
// because the setters made by OPT and REQ capture nothing and could not use a local.
auto timeout_of = [](const Value& v) { return count_of(v, "u64"); };
auto usize_of = [](const Value& v) { return count_of(v, "usize"); };

R<PostCmd> post_of(const Value& v) {
  // New fields belong at the end: a row put in earlier would shift the meaning of the values after
  // it in a post written as an array.
  static const std::vector<Field<PostCmd>> fields{
      OPT(PostCmd, "id", id, text_of),
      REQ(PostCmd, "title", title, text_of),
      REQ(PostCmd, "body", body, text_of),
      OPT(PostCmd, "kind", kind, kind_of),
      OPT(PostCmd, "accent", accent, post_accent_of),
      REQ(PostCmd, "sticky", sticky, flag_of),
      OPT(PostCmd, "timeout_ms", timeout_ms, timeout_of),
      OPT(PostCmd, "thumbnail", thumbnail, text_of),
      OPT(PostCmd, "sound", sound, flag_of),
      OPT(PostCmd, "confetti", confetti, flag_of),
      OPT(PostCmd, "clickable", clickable, flag_of),
      REQ(PostCmd, "actions", actions, actions_of),
  };
  return record(v, "struct PostCmd", fields);
}

// Checks types only; the corner's name and the volume's value are judged in apply.
R<OptionsCmd> options_of(const Value& v) {
  static const std::vector<Field<OptionsCmd>> fields{
      OPT(OptionsCmd, "enabled", enabled, flag_of), OPT(OptionsCmd, "corner", corner, text_of),
      OPT(OptionsCmd, "sound", sound, flag_of), OPT(OptionsCmd, "volume", volume, number_of),
      OPT(OptionsCmd, "confetti", confetti, flag_of)};
  return record(v, "struct OptionsCmd", fields);
}

R<AccentsCmd> accents_of(const Value& v) {
  static const std::vector<Field<AccentsCmd>> fields{
      OPT(AccentsCmd, "info", info, text_of), OPT(AccentsCmd, "success", success, text_of),
      OPT(AccentsCmd, "warn", warn, text_of), OPT(AccentsCmd, "error", error, text_of)};
  return record(v, "struct AccentsCmd", fields);
}

R<PaletteCmd> palette_of(const Value& v) {
  static const std::vector<Field<PaletteCmd>> fields{
      OPT(PaletteCmd, "background", background, text_of),
      OPT(PaletteCmd, "foreground", foreground, text_of),
      OPT(PaletteCmd, "muted", muted, text_of), OPT(PaletteCmd, "border", border, text_of),
      OPT(PaletteCmd, "accent", accent, accents_of)};
  return record(v, "struct PaletteCmd", fields);
}

// The palettes nest through palette_of and accents_of, so {"dark": {"accent": {"warn": 5}}} fails
// in text_of and that one error refuses the whole command.
R<ConfigureCmd> configure_of(const Value& v) {
  static const std::vector<Field<ConfigureCmd>> fields{
      OPT(ConfigureCmd, "app_name", app_name, text_of),
      OPT(ConfigureCmd, "scheme", scheme, scheme_of),
      OPT(ConfigureCmd, "corner_radius", corner_radius, number_of),
      OPT(ConfigureCmd, "glass", glass, number_of),
      OPT(ConfigureCmd, "stripe", stripe, flag_of),
      OPT(ConfigureCmd, "clear_all", clear_all, flag_of),
      OPT(ConfigureCmd, "capture_exclude", capture_exclude, flag_of),
      OPT(ConfigureCmd, "shown", shown, usize_of),
      OPT(ConfigureCmd, "max_cards", max_cards, usize_of),
      OPT(ConfigureCmd, "light", light, palette_of),
      OPT(ConfigureCmd, "dark", dark, palette_of)};
  return record(v, "struct ConfigureCmd", fields);
}

#undef OPT
#undef REQ

constexpr const char* kCommandList =
    "`configure`, `set_options`, `post`, `close`, `dismiss_all`, `list`, `quit`";
constexpr const char* kCloseShape = "struct variant Command::Close";

enum class Tag { Configure, SetOptions, Post, Close, DismissAll, List, Quit };

// The tag has to be a plain text; the single-key object that name_of allows is refused here.
R<Tag> tag_of(const Value& v) {
  static constexpr std::array<std::pair<const char*, Tag>, 7> tags{
      {{"configure", Tag::Configure},
       {"set_options", Tag::SetOptions},
       {"post", Tag::Post},
       {"close", Tag::Close},
       {"dismiss_all", Tag::DismissAll},
       {"list", Tag::List},
       {"quit", Tag::Quit}}};
  if (v.type != Type::String) return type_error(v, "variant identifier");
  for (const auto& [n, t] : tags)
    if (v.text == n) return t;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}{}", v.text,
                                     kCommandList, json::at(v.end)));
}

// Reads the fields that belong to a known tag. `array_form` matters to Close alone, since record
// tells the two shapes apart by itself. DismissAll, List and Quit ignore whatever fields came with
// them.
R<Command> command_of(Tag tag, const Value& fields, bool array_form) {
  switch (tag) {
    case Tag::Configure:
      if (auto c = configure_of(fields)) return Command{std::move(*c)};
      else return std::unexpected(c.error());
    case Tag::SetOptions:
      if (auto c = options_of(fields)) return Command{std::move(*c)};
      else return std::unexpected(c.error());
    case Tag::Post:
      if (auto c = post_of(fields)) return Command{std::move(*c)};
      else return std::unexpected(c.error());
    case Tag::Close: {
      // Close is read by hand because its id must be present, which record does not check. As an
      // array it takes exactly one value.
      if (array_form) {
        if (fields.items.size() != 1)
          return std::unexpected(fmt::format("invalid length {}, expected {} with 1 element{}",
                                             fields.items.size(), kCloseShape, json::at(fields.end)));
        auto id = text_of(fields.items[0]);
        if (!id) return std::unexpected(id.error());
        return Command{CloseCmd{std::move(*id)}};
      }
      std::optional<std::string> id;
      for (const auto& [key, value] : fields.members) {
        if (key != "id") continue;
        // The optional doubles as the mark that an id was already read, so a second one is
        // refused; an empty text counts as read.
        if (id) return std::unexpected(fmt::format("duplicate field `id`{}", json::at(value.end)));
        auto t = text_of(value);
        if (!t) return std::unexpected(t.error());
        id = std::move(*t);
      }
      if (!id) return std::unexpected(fmt::format("missing field `id`{}", json::at(fields.end)));
      return Command{CloseCmd{std::move(*id)}};
    }
    case Tag::DismissAll: return Command{DismissAllCmd{}};
    case Tag::List: return Command{ListCmd{}};
    case Tag::Quit: return Command{QuitCmd{}};
  }
  return std::unexpected(std::string("unreachable"));
}

// Splits a message into its tag and its fields. In an object `cmd` may stand at any place among
// the keys, in an array it comes first: {"cmd": "close", "id": "a"} and ["close", "a"] give the
// same command.
R<Command> command_of(const Value& v) {
  if (v.type == Type::Object) {
    const Value* tag_value = nullptr;
    std::optional<Tag> tag;
    // Collects the members other than `cmd`, so the readers see only fields. It takes over the
    // message's `end` so that an error such as a missing `id` still has a position.
    Value rest;
    rest.type = Type::Object;
    rest.end = v.end;
    for (const auto& member : v.members) {
      if (member.first == "cmd") {
        if (tag_value)
          return std::unexpected(fmt::format("duplicate field `cmd`{}", json::at(member.second.end)));
        tag_value = &member.second;
        auto t = tag_of(member.second);
        if (!t) return std::unexpected(t.error());
        tag = *t;
      } else {
        rest.members.push_back(member);
      }
    }
    // Can be decided only after the loop, because the tag may be the last key.
    if (!tag) return std::unexpected(fmt::format("missing field `cmd`{}", json::at(v.end)));
    return command_of(*tag, rest, false);
  }
  if (v.type == Type::Array) {
    if (v.items.empty()) return std::unexpected(fmt::format("missing field `cmd`{}", json::at(v.end)));
    auto tag = tag_of(v.items[0]);
    if (!tag) return std::unexpected(tag.error());
    Value rest;
    rest.type = Type::Array;
    rest.end = v.end;
    rest.items.assign(v.items.begin() + 1, v.items.end());
    if (*tag == Tag::Close && rest.items.empty())
      return std::unexpected(fmt::format("invalid length 0, expected {} with 1 element{}",
                                         kCloseShape, json::at(v.end)));
    return command_of(*tag, rest, true);
  }
  return type_error(v, "internally tagged enum Command");
}

}  // namespace

std::expected<Command, std::string> parse(std::string_view line) {
  // A UTF-8 byte order mark is three bytes long and not part of the JSON, so it is dropped before
  // reading.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  auto value = json::read(line);
  std::expected<Command, std::string> out =
      value ? command_of(*value) : std::unexpected(value.error());
  // The prefix is added before the cut, so the limit of 200 covers it along with any input quoted
  // in the message.
  if (!out) return std::unexpected(text::bound("bad command: " + out.error(), 200));
  return out;
}

// Takes exactly six hex digits in either case, with or without the `#`, and sets the top byte to
// FF: `#1E90ff` gives 0xFF1E90FF. Black is therefore 0xFF000000, and 0 is never returned for a
// colour.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    // Moves the digits so far up by one place: `1E` goes from 1 to 1 × 16 + 14 = 30.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return 0xFF000000u | v;
}

// Gives the light and dark colours as a pair, with 0 for a side that was left out. One side is
// enough, but a bad colour on either refuses both.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> PostAccentCmd::parse() const {
  std::uint32_t l = 0, d = 0;
  if (light) {
    auto c = parse_hex(*light);
    if (!c) return std::unexpected(std::string("accent.light: not a #rrggbb colour"));
    l = *c;
  }
  if (dark) {
    auto c = parse_hex(*dark);
    if (!c) return std::unexpected(std::string("accent.dark: not a #rrggbb colour"));
    d = *c;
  }
  // Zero can only mean not given here, since parse_hex fills the top byte; a black accent passes.
  if (l == 0 && d == 0) return std::unexpected(std::string("accent: needs light or dark"));
  return std::pair{l, d};
}

}  // namespace toast::protocol
