/*
 * Turns whatever the settings hold into an object whose known keys are valid. normalize copies the
 * input, then reads each key through member and writes back what that key's helper returns; a
 * missing key arrives as null, which the helpers treat like any other wrong type. The profile list
 * is settled before the active name, since the name must be one from that list.
 */
#include "settings/normalize.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "settings/text.h"

namespace vsl_settings {
namespace {

using nlohmann::json;

// The trimmed, lower-cased string when it is one of `words`, else `fallback`.
template <std::size_t N>
std::string pick(const json& v, const std::array<std::string_view, N>& words,
                 std::string_view fallback) {
  if (v.is_string()) {
    std::string low = text::lower(text::trim(v.get_ref<const std::string&>()));
    for (auto w : words)
      if (low == w) return low;
  }
  return std::string(fallback);
}

bool flag(const json& v) {
  // Anything but a boolean gives true, so 0 and "false" do too.
  return v.is_boolean() ? v.get<bool>() : true;
}

std::int64_t font_size(const json& v) {
  std::int64_t n = kFontDefault;
  // Unsigned is asked first because is_number_integer is true for unsigned values too. A fraction
  // such as 12.5 fails both tests and gives 14.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Cast to signed, such a value would turn negative and be clamped to 10; it gives the default
    // instead.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return kFontDefault;
    n = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else {
    return kFontDefault;
  }
  // -3 gives 10 and 50 gives 36.
  return n < kFontMin ? kFontMin : n > kFontMax ? kFontMax : n;
}

std::string notice_position(const json& v) {
  if (!v.is_string()) return "bottom-left";
  std::string low = text::lower(text::trim(v.get_ref<const std::string&>()));
  if (low == "bottom-left" || low == "top-left" || low == "top-right" || low == "bottom-right")
    return low;
  // Positions outside the four corners are moved to one: " Top-Center " is trimmed and
  // lower-cased, then gives top-right.
  if (low == "center-left") return "bottom-left";
  if (low == "top-center") return "top-right";
  if (low == "center" || low == "center-right" || low == "bottom-center") return "bottom-right";
  return "bottom-left";
}

json profiles(const json& v) {
  json out = json::array();
  std::vector<std::string> seen;  // lower-cased names already kept
  if (v.is_array()) {
    for (const json& p : v) {
      if (!p.is_object()) continue;
      auto name = p.find("name");
      if (name == p.end() || !name->is_string()) continue;
      std::string trimmed(text::trim(name->get_ref<const std::string&>()));
      if (trimmed.empty()) continue;
      // The first of two equal names wins: "Zsh" followed by " zsh " keeps only the first, with
      // its other keys.
      std::string low = text::lower(trimmed);
      bool dup = false;
      for (const auto& s : seen) dup = dup || s == low;
      if (dup) continue;
      seen.push_back(std::move(low));
      json kept = p;
      kept["name"] = trimmed;
      out.push_back(std::move(kept));
    }
  }
  // The result is never empty and each entry has a string "name"; active_profile relies on both.
  return out.empty() ? default_profiles() : out;
}

// Gives the name as the list spells it, so "zsh" becomes "Zsh"; with no match the first profile is
// the active one.
std::string active_profile(const json& v, const json& list) {
  std::string wanted = v.is_string() ? v.get<std::string>() : std::string();
  for (const json& p : list) {
    const auto& name = p["name"].get_ref<const std::string&>();
    if (text::equal_ascii_nocase(name, wanted)) return name;
  }
  return list.front()["name"].get<std::string>();
}

const json& member(const json& obj, const char* key) {
  // Static, because the returned reference must outlive the call.
  static const json absent;
  auto it = obj.find(key);
  return it == obj.end() ? absent : *it;
}

}  // namespace

json default_profiles() {
  return json::array({
      {{"name", "Default"}},
      {{"name", "Zsh"}, {"shell", "/bin/zsh"}},
      {{"name", "Bash"}, {"shell", "/bin/bash"}},
  });
}

json normalize(const json& value) {
  json out = value.is_object() ? value : json::object();
  out.erase("theme");
  out.erase("shell_ansi_map");

  // `face` refers into `out`, so its text is copied into `trimmed` before the key is assigned.
  const json& face = member(out, "font_face");
  std::string trimmed =
      face.is_string() ? std::string(text::trim(face.get_ref<const std::string&>())) : "";
  out["font_face"] = trimmed.empty() ? std::string(kDefaultFont) : trimmed;
  out["font_size_px"] = font_size(member(out, "font_size_px"));
  out["cursor"] = pick(member(out, "cursor"),
                       std::array<std::string_view, 3>{"block", "underline", "bar"}, "block");
  out["ui_theme"] = pick(member(out, "ui_theme"),
                         std::array<std::string_view, 7>{"neutral", "stone", "matcha", "chocolate",
                                                         "butter", "gothic", "y2k"},
                         "neutral");
  out["ui_mode"] = pick(member(out, "ui_mode"),
                        std::array<std::string_view, 3>{"dark", "light", "system"}, "dark");
  out["animate_unfocused"] = flag(member(out, "animate_unfocused"));
  out["restore_sessions"] = flag(member(out, "restore_sessions"));
  out["notice_position"] = notice_position(member(out, "notice_position"));
  out["ui_text_size"] =
      pick(member(out, "ui_text_size"),
           std::array<std::string_view, 7>{"xs", "s", "m", "l", "xl", "xxl", "xxxl"}, "xl");
  json list = profiles(member(out, "profiles"));
  out["active_profile"] = active_profile(member(out, "active_profile"), list);
  out["profiles"] = std::move(list);
  return out;
}

std::uint8_t cursor_code(const json& settings) {
  if (!settings.is_object()) return 1;
  const json& c = member(settings, "cursor");
  // A json value that is not a string never equals one, so a missing or wrongly typed cursor
  // reaches the final 1.
  if (c == "underline") return 2;
  if (c == "bar") return 3;
  return 1;
}

}  // namespace vsl_settings
