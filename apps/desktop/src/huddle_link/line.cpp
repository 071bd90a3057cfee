/*
 * Turns a page's JSON line into a `Line`, and a `Line` into the object the helper gets. Reading is
 * strict: the first missing or mistyped key throws a JSON exception, and fields read before it
 * stay assigned. Writing leaves out the optional keys that are unset, so an ordinary line has
 * seven keys.
 */
#include "huddle_link/line.h"

namespace huddle_lines {
namespace {

using json = nlohmann::json;

const json& need(const json& j, const char* key) {
  if (!j.is_object())
    throw json::type_error::create(302, "a line must be an object, but is " + std::string(j.type_name()), &j);
  return j.at(key);  // out_of_range when missing
}

std::uint64_t whole(const json& j, const char* key) {
  const json& v = need(j, key);
  // Refuses -1 and 1.5 here, because `get` would convert them to an unsigned number without an
  // error.
  if (!huddle_link::unsigned_whole(v))
    throw json::type_error::create(302, std::string(key) + " must be a whole number of at least 0", &v);
  return v.get<std::uint64_t>();
}

bool flag(const json& j, const char* key, bool required) {
  // Only absence gives the default: an optional flag that is present as null still throws below.
  if (!required && (!j.contains(key))) return false;
  const json& v = need(j, key);
  if (!v.is_boolean()) throw json::type_error::create(302, std::string(key) + " must be true or false", &v);
  return v.get<bool>();
}

std::string text(const json& j, const char* key) {
  const json& v = need(j, key);
  if (!v.is_string()) throw json::type_error::create(302, std::string(key) + " must be a string", &v);
  return v.get<std::string>();
}

}  // namespace

void from_json(const json& j, Line& line) {
  line.speaker = text(j, "speaker");
  line.name = text(j, "name");
  line.own = flag(j, "own", true);
  line.seq = whole(j, "seq");
  line.start_ms = whole(j, "startMs");
  line.end_ms = whole(j, "endMs");
  line.text = text(j, "text");
  line.recovered = flag(j, "recovered", false);
  line.said_at.reset();
  // Null counts as absent here, unlike for the flags; any other value must be a whole number.
  if (auto it = j.find("saidAt"); it != j.end() && !it->is_null()) line.said_at = whole(j, "saidAt");
  line.typed = flag(j, "typed", false);
}

}  // namespace huddle_lines

namespace huddle_link {

bool is_identifier(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), so "é", bytes C3 A9,
  // counts as 1.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

nlohmann::json line_object(const huddle_lines::Line& line) {
  nlohmann::json out = {{"speaker", line.speaker}, {"name", line.name},       {"own", line.own},
                        {"seq", line.seq},         {"startMs", line.start_ms}, {"endMs", line.end_ms},
                        {"text", line.text}};
  // The time goes out only with a recovered line; a `saidAt` on any other line is read but not
  // passed on.
  if (line.recovered) {
    out["recovered"] = true;
    if (line.said_at) out["saidAt"] = *line.said_at;
  }
  if (line.typed) out["typed"] = true;
  return out;
}

}  // namespace huddle_link
