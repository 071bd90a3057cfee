/*
 * Decides whether a page may call a command. resolve() checks the capabilities against the
 * permission manifests and turns them into two tables, allowed and denied, both keyed by command.
 * Authority owns these tables and answers check() from them, looking at denials first and then at
 * the origin and labels of the allowing entries. add_capability() extends the tables at run time
 * through the same add_entries() that resolve() uses, so both routes give the same kind of entry.
 * One mutex covers the tables, because checks and additions may come from different threads.
 */
#include "framework/acl/acl.h"

#include <algorithm>
#include <set>

namespace framework::acl {

namespace {

// Matches `p[pi..]` against `s[si..]`; `*` backtracks to its last position.
bool glob(const std::string& p, const std::string& s) {
  // `star` is the index of the last `*` seen and `mark` the subject position where its run
  // currently ends; npos means there is no star to fall back on.
  std::size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
  auto one = [&](std::size_t& at, char c) -> bool {  // one non-star item at p[at]
    if (p[at] == '?') return ++at, true;
    // The comma steps past both characters first, so p[at - 1] is the escaped one and is compared
    // literally.
    if (p[at] == '\\') return at += 2, p[at - 1] == c;
    if (p[at] != '[') return p[at++] == c;
    std::size_t i = at + 1;
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool hit = false, first = true;
    // `first` lets a "]" right after the opening stand for itself instead of closing the class.
    for (; first || p[i] != ']'; first = false) {
      char lo = p[i++];
      if (lo == '\\') lo = p[i++];
      char hi = lo;
      // A "-" just before the closing "]" is an ordinary member, not a range.
      if (p[i] == '-' && p[i + 1] != ']') {
        hi = p[i + 1];
        i += 2;
        if (hi == '\\') hi = p[i++];
      }
      hit = hit || (lo <= c && c <= hi);
    }
    at = i + 1;
    return hit != negate;
  };
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
      continue;
    }
    // The item is tried on a copy of `pi`, because one() advances its index even when the
    // character does not match.
    std::size_t at = pi;
    if (pi < p.size() && one(at, s[si])) {
      pi = at;
      ++si;
      continue;
    }
    if (star == std::string::npos) return false;
    // The last star swallows one more character and the rest is tried again. For "*a*b" on
    // "xxaxxb", the first star grows to 2 characters before "a" matches; the second then starts at
    // 3 and grows to 5, where "b" ends both texts.
    pi = star + 1;
    si = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Escapes everything but `*`, so "[::1]" in a URL pattern is matched as text and not as a
// character class.
bool url_match(const std::string& pattern, const std::string& url) {
  std::string escaped;
  for (char c : pattern) {
    if (c != '*') escaped += '\\';
    escaped += c;
  }
  return glob(escaped, url);
}

std::string refused(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

}  // namespace

// Checks the form only and keeps the text as it is; matches() reads that text again on each call.
base::Result<Pattern> Pattern::parse(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) return base::fail("the pattern \"{}\" ends in an escape", text);
    } else if (text[i] == '[') {
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
      if (j < text.size()) ++j;  // a leading "]" belongs to the class
      while (j < text.size() && text[j] != ']') j += text[j] == '\\' ? 2 : 1;
      // In "page-[ab" the scan runs from the bracket at 5 to 8, the text's length, without meeting
      // a "]".
      if (j >= text.size()) return base::fail("the pattern \"{}\" has an unclosed \"[\"", text);
      // Leaves `i` on the closing bracket, and the loop's own step moves past it.
      i = j;
    }
  }
  Pattern p;
  p.text_ = text;
  return p;
}

bool Pattern::matches(const std::string& subject) const { return glob(text_, subject); }

bool Context::matches(const Origin& origin) const {
  if (local) return origin.local;
  return !origin.local && url_match(remote_url, origin.url);
}

std::string command_key(const std::string& manifest, const std::string& command) {
  if (manifest == kAppManifest) return command;
  // Drops the 5 characters of "core:", so "core:window" and "close" give "plugin:window|close".
  std::string group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + group + "|" + command;
}

namespace {

struct Commands {
  // Sets, so a command granted twice within one capability, directly and through a set, still
  // gives one key.
  std::set<std::string> allow, deny;
};

// Follows a permission or a set of permissions down to commands. Members of a set are looked up in
// the same manifest. On failure `out` may be partly filled, and the caller then drops it.
base::Status collect(const Manifests& manifests, const std::string& manifest_name,
                     const std::string& id, Commands& out, int depth = 0) {
  auto m = manifests.find(manifest_name);
  if (m == manifests.end()) return base::fail("Unknown permission manifest \"{}\"", manifest_name);
  // Also ends sets that contain each other: the first call has depth 0, and depth 9 is refused.
  if (depth > 8) return base::fail("Permission sets of \"{}\" nest too deep", manifest_name);
  const Manifest& manifest = m->second;
  const PermissionSet* set = nullptr;
  // Sets take precedence over a single permission of the same identifier.
  if (id == "default" && manifest.default_permission) set = &*manifest.default_permission;
  else if (auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end()) set = &s->second;
  if (set) {
    for (const auto& member : set->permissions)
      if (auto st = collect(manifests, manifest_name, member, out, depth + 1); !st) return st;
    return {};
  }
  auto p = manifest.permissions.find(id);
  if (p == manifest.permissions.end())
    return base::fail("Permission {} not found in {}", id, manifest_name);
  for (const auto& c : p->second.commands_allow) out.allow.insert(command_key(manifest_name, c));
  for (const auto& c : p->second.commands_deny) out.deny.insert(command_key(manifest_name, c));
  return {};
}

// Nothing is written to `table` until the permissions and label patterns have all been accepted,
// so a failed capability leaves it as it was.
base::Status add_entries(const Manifests& manifests, const Capability& cap, Resolved& table) {
  Commands commands;
  for (const auto& name : cap.permissions) {
    // The last colon splits the name, since manifest names hold colons too:
    // "core:event:allow-listen" is "allow-listen" in "core:event".
    auto colon = name.rfind(':');
    auto st = colon == std::string::npos
                  ? collect(manifests, kAppManifest, name, commands)
                  : collect(manifests, name.substr(0, colon), name.substr(colon + 1), commands);
    if (!st) return base::fail("Capability {}: {}", cap.identifier, st.error());
  }
  std::vector<Pattern> windows, webviews;
  for (const auto& w : cap.windows) {
    auto p = Pattern::parse(w);
    if (!p) return base::fail("Capability {}: {}", cap.identifier, p.error());
    windows.push_back(*p);
  }
  for (const auto& w : cap.webviews) {
    auto p = Pattern::parse(w);
    if (!p) return base::fail("Capability {}: {}", cap.identifier, p.error());
    webviews.push_back(*p);
  }
  // One entry is made per context, so a capability for local pages and two URLs adds three entries
  // to each key. With no context it adds none.
  std::vector<Context> contexts;
  if (cap.local) contexts.push_back({true, {}});
  for (const auto& url : cap.remote_urls) contexts.push_back({false, url});
  auto add = [&](std::map<std::string, std::vector<Entry>>& into, const std::set<std::string>& keys) {
    for (const auto& key : keys)
      for (const auto& context : contexts) into[key].push_back({context, windows, webviews, std::nullopt});
  };
  add(table.allowed, commands.allow);
  add(table.denied, commands.deny);
  return {};
}

}  // namespace

base::Result<Resolved> resolve(const Manifests& manifests, std::vector<Capability> capabilities) {
  // Sorting fixes the order of the entries and also puts equal identifiers side by side for the
  // duplicate check below.
  std::sort(capabilities.begin(), capabilities.end(),
            [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
  Resolved table;
  table.has_app_acl = manifests.contains(kAppManifest);
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0 && capabilities[i].identifier == capabilities[i - 1].identifier)
      return base::fail("Capability {} is declared twice", capabilities[i].identifier);
    if (auto st = add_entries(manifests, capabilities[i], table); !st) return std::unexpected(st.error());
    table.capability_ids.push_back(capabilities[i].identifier);
  }
  return table;
}

// The identifiers are copied from the member resolved_, which is declared earlier and so already
// filled; the parameter has been moved from by then.
Authority::Authority(Manifests manifests, Resolved resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)), capability_ids_(resolved_.capability_ids) {}

bool Authority::knows(const std::string& key) const {
  std::lock_guard lock(mu_);
  for (const auto& [name, manifest] : manifests_)
    for (const auto& [id, p] : manifest.permissions) {
      for (const auto& c : p.commands_allow)
        if (command_key(name, c) == key) return true;
      for (const auto& c : p.commands_deny)
        if (command_key(name, c) == key) return true;
    }
  return false;
}

base::Result<std::vector<Entry>> Authority::check(const std::string& key, const std::string& window,
                                                  const std::string& webview, const Origin& origin) const {
  std::lock_guard lock(mu_);
  // A denial looks at the origin alone: its window and web-view labels are not consulted, so one
  // capability's denial refuses the command for the other labels too.
  if (auto d = resolved_.denied.find(key); d != resolved_.denied.end())
    for (const auto& e : d->second)
      if (e.context.matches(origin)) return std::unexpected(refused(key));
  auto a = resolved_.allowed.find(key);
  if (a == resolved_.allowed.end()) return std::unexpected(refused(key));
  std::vector<Entry> kept;
  for (const auto& e : a->second) {
    if (!e.context.matches(origin)) continue;
    // Either label is enough. An empty list matches nothing, so an entry with neither windows nor
    // web views allows no call.
    bool label = std::any_of(e.windows.begin(), e.windows.end(), [&](const Pattern& p) { return p.matches(window); }) ||
                 std::any_of(e.webviews.begin(), e.webviews.end(), [&](const Pattern& p) { return p.matches(webview); });
    if (label) kept.push_back(e);
  }
  if (kept.empty()) return std::unexpected(refused(key));
  return kept;
}

base::Status Authority::add_capability(Capability capability) {
  // Resolved outside the lock: manifests never change after construction.
  Resolved added;
  if (auto st = add_entries(manifests_, capability, added); !st) return st;
  std::lock_guard lock(mu_);
  // The check and the additions share one lock, so two threads adding the same identifier cannot
  // both succeed.
  if (std::find(capability_ids_.begin(), capability_ids_.end(), capability.identifier) != capability_ids_.end())
    return base::fail("Capability {} already exists", capability.identifier);
  capability_ids_.push_back(capability.identifier);
  resolved_.capability_ids.push_back(capability.identifier);
  // New entries go behind the existing ones, whatever their identifier; the sorted order holds for
  // what resolve() built.
  for (auto& [key, entries] : added.allowed)
    for (auto& e : entries) resolved_.allowed[key].push_back(std::move(e));
  for (auto& [key, entries] : added.denied)
    for (auto& e : entries) resolved_.denied[key].push_back(std::move(e));
  return {};
}

Resolved Authority::snapshot() const {
  std::lock_guard lock(mu_);
  return resolved_;
}

}  // namespace framework::acl
