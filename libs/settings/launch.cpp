/*
 * Picks a profile from the settings object and turns its text fields into start values.
 * profile_launch takes the first profile whose name matches, and trimmed_string leaves a field
 * absent when it has no usable text, so the caller can tell "not given" from a value. The shell
 * line then goes through split_args.
 */
#include "settings/launch.h"

#include <cstdlib>

#include "base/utf8.h"
#include "settings/text.h"

namespace vsl_settings {
namespace {

using nlohmann::json;

// HOME, else USERPROFILE, else empty; a value that is not valid UTF-8 counts as unset.
std::string home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v && base::utf8::valid(v)) return v;
  }
  return {};
}

// The trimmed string at `key`, or nothing when it is missing, not a string or blank.
std::optional<std::string> trimmed_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string_view t = text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::vector<std::string> split_args(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // `started` is kept apart from `current` so that an empty quoted argument counts: a "" b gives
  // three arguments, the middle one empty. A quote left open runs to the end of the line.
  bool started = false, quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    // next moves `i` past one whole character, so the bytes from `at` to `i` are copied as they
    // stand.
    std::size_t at = i;
    char32_t c = base::utf8::next(line, i);
    if (c == U'"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && text::is_space(c)) {
      if (started) args.push_back(std::move(current));
      // A moved-from string has no set contents, so it is emptied before reuse.
      current.clear();
      started = false;
    } else {
      current.append(line.substr(at, i - at));
      started = true;
    }
  }
  if (started) args.push_back(std::move(current));
  return args;
}

Launch profile_launch(const json& settings, std::optional<std::string_view> name) {
  if (!settings.is_object()) return {};
  std::string wanted;
  if (name) {
    wanted = *name;
  } else if (auto it = settings.find("active_profile"); it != settings.end() && it->is_string()) {
    wanted = it->get<std::string>();
  }
  auto list = settings.find("profiles");
  if (list == settings.end() || !list->is_array()) return {};
  for (const json& p : *list) {
    if (!p.is_object()) continue;
    auto n = p.find("name");
    if (n == p.end() || !n->is_string() ||
        !text::equal_ascii_nocase(n->get_ref<const std::string&>(), wanted))
      continue;
    Launch out;
    if (auto shell = trimmed_string(p, "shell")) out.args = split_args(*shell);
    // "~/src" with a home folder of /home/u gives /home/u/src.
    if (auto cwd = trimmed_string(p, "cwd"))
      out.cwd = cwd->starts_with('~') ? home_folder() + cwd->substr(1) : *cwd;
    return out;
  }
  return {};
}

}  // namespace vsl_settings
