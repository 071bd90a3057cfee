/*
 * Both readers parse a small JSON file from a helper home through `read_tree` and then take out
 * the fields they need. Any failed step ends in none, so a caller cannot tell a missing file from
 * a malformed one.
 */
#include "prefs/home_files.h"

#include "base/file.h"
#include "base/utf8.h"
#include "server/reach.h"
#include "server/strict_json.h"

namespace prefs {
namespace {

namespace sj = server::strict;

// The parsed file, or none when it is missing, unreadable or not UTF-8 JSON.
std::optional<sj::Value> read_tree(const std::filesystem::path& file) {
  // The read is limited to 1 MiB.
  auto text = base::read_file(file, 1 << 20);
  if (!text || !base::utf8::valid(*text)) return std::nullopt;
  auto tree = sj::parse(*text);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

}  // namespace

std::optional<Computer> read_computer(const std::filesystem::path& home) {
  auto tree = read_tree(home / "machine.json");
  if (!tree) return std::nullopt;
  auto r = sj::Record::read(*tree, {"machine", "name"}, true);
  if (!r || !r->get("machine") || !r->get("name")) return std::nullopt;
  auto id = sj::text(*r->get("machine"));
  auto name = sj::text(*r->get("name"));
  // An empty name is accepted, an empty id is not.
  if (!id || !name || id->empty()) return std::nullopt;
  return Computer{std::move(*id), std::move(*name)};
}

std::optional<std::string> helper_web_origin(const std::filesystem::path& home) {
  auto tree = read_tree(home / "config.json");
  if (!tree) return std::nullopt;
  auto r = sj::Record::read(*tree, {"webUrl"}, true);
  if (!r) return std::nullopt;
  auto url = sj::optional_text(r->get("webUrl"));
  // The outer test catches a value of the wrong type, the inner one a key that gave no text.
  if (!url || !*url) return std::nullopt;
  auto origin = server::origin_of(**url);
  if (!origin) return std::nullopt;
  return std::move(*origin);
}

}  // namespace prefs
