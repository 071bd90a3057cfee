/*
 * Lists the helper copies under the root's "bin" that this build can use. Each entry passes
 * through checks of its name, its marker, its "helper.json" and its code list files, and the first
 * one that fails drops it without an error. Nothing is cached, so each call reads the folder
 * again.
 */
#include "follow/copies.h"

#include <system_error>

#include "base/file.h"
#include "base/json.h"
#include "base/utf8.h"
#include "stamp/stamp.h"

namespace follow {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxMarker = 4096;
constexpr std::size_t kMaxHelperJson = 1 << 20;

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool whole(const fs::path& folder) {
  auto text = base::read_file(folder / ".whole", kMaxMarker);
  return text && text->size() >= 7 && base::utf8::valid(*text) && text->starts_with("server ");
}

std::optional<BuildFacts> read_build(const fs::path& folder) {
  auto text = base::read_file(folder / "helper.json", kMaxHelperJson);
  if (!text) return std::nullopt;
  auto json = base::parse_json(*text, "helper.json");
  if (!json || !json->is_object()) return std::nullopt;
  auto build = json->find("build");
  if (build == json->end() || !build->is_string()) return std::nullopt;
  BuildFacts facts{build->get<std::string>(), ""};
  // A missing or non-text system stays empty rather than failing the read; copies() then drops the
  // entry, because empty never equals kSystem.
  if (auto system = json->find("system"); system != json->end() && system->is_string())
    facts.system = system->get<std::string>();
  return facts;
}

bool gatekeeper_ready(const fs::path& folder, std::string_view system) {
  // This build's helper hands its sign-in to ombrel-key just as the macOS
  // builds do, so its copies carry the code list too.
  if (system != "macos" && system != "macos-x64" && system != kSystem) return true;
  return regular_file(folder / "ombrel.code.json") && regular_file(folder / "ombrel.code.json.sig");
}

std::vector<Copy> copies(const fs::path& root) {
  std::vector<Copy> out;
  std::error_code ec;
  fs::directory_iterator it(root / "bin", ec), end;
  // A "bin" that cannot be opened gives an empty list, and an error while advancing ends the walk
  // with the copies found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    std::string name = entry.filename().string();
    if (!base::utf8::valid(name) || !name.starts_with(kCopyPrefix) || !whole(entry)) continue;
    auto facts = read_build(entry);
    if (!facts || facts->system != kSystem) continue;
    // A build with no readable count passes; a count of 2060 is dropped and 2061 kept.
    if (auto count = stamp::count_of(facts->build); count && *count < kFloor) continue;
    if (!gatekeeper_ready(entry, kSystem)) continue;
    out.push_back({entry, std::move(facts->build)});
  }
  return out;
}

}  // namespace follow
