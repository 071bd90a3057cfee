#pragma once
// The command authority: which web view may call which page command. Built
// from permission manifests and resolved capabilities, it decides each call by
// the command key, the calling web view's label, its window's label and the
// page's origin (a local page of the app, or a remote URL).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace framework::acl {

// The page a call comes from: local (the app's own page files) or remote.
struct Origin {
  bool local = true;
  std::string url;  // the page's URL when remote
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description = {};
  std::vector<std::string> commands_allow = {};
  std::vector<std::string> commands_deny = {};
  std::optional<std::vector<nlohmann::json>> scope_allow = {};
  std::optional<std::vector<nlohmann::json>> scope_deny = {};
  std::optional<std::vector<std::string>> platforms = {};
  std::optional<std::uint32_t> version = {};
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // identifiers within the same manifest
};

struct Manifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, PermissionSet> permission_sets;
  std::map<std::string, Permission> permissions;
};

// The manifest name under which an app keeps its own permissions; its
// permissions are named by bare identifier in capabilities.
inline constexpr const char* kAppManifest = "__app-acl__";

using Manifests = std::map<std::string, Manifest>;

struct Capability {
  std::string identifier;
  bool local = true;                     // applies to the app's own embedded pages
  std::vector<std::string> remote_urls = {};  // URL patterns of remote pages it applies to
  std::vector<std::string> windows = {};      // glob patterns of window labels
  std::vector<std::string> webviews = {};     // glob patterns of web-view labels
  std::vector<std::string> permissions = {};  // "id" (app) or "manifest:id"
  std::optional<std::vector<std::string>> platforms = {};
};

// A glob pattern over a whole text: `*` any run, `?` one character, `[...]`
// a class (`[!...]` negated, ranges with `-`), `\` escapes the next character.
class Pattern {
 public:
  static base::Result<Pattern> parse(const std::string& text);
  bool matches(const std::string& subject) const;
  const std::string& text() const { return text_; }
  bool operator==(const Pattern& o) const { return text_ == o.text_; }

 private:
  std::string text_;
};

// Where an entry applies: the local pages, or remote pages whose URL matches
// `remote_url`, in which `*` stands for any run of characters and every other
// character stands for itself (so bracketed IPv6 hosts need no escaping).
struct Context {
  bool local = true;
  std::string remote_url;  // set when not local
  bool matches(const struct Origin& origin) const;
  bool operator==(const Context&) const = default;
};

struct Entry {
  Context context{};
  std::vector<Pattern> windows{};
  std::vector<Pattern> webviews{};
  std::optional<std::uint64_t> scope_id{};
};

struct Resolved {
  std::map<std::string, std::vector<Entry>> allowed;
  std::map<std::string, std::vector<Entry>> denied;
  std::map<std::uint64_t, std::vector<nlohmann::json>> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>> global_scopes;
  bool has_app_acl = false;
  std::vector<std::string> capability_ids;
};

// Resolves capabilities against manifests into the authority's table. Entries
// of one command are ordered by the capabilities' identifiers. Fails on an
// unknown permission or a pattern that does not parse.
base::Result<Resolved> resolve(const Manifests& manifests, std::vector<Capability> capabilities);

// The command key of a permission's command: the bare name for the app's own
// manifest, "plugin:<group>|<command>" for the framework's ("core:window" →
// group "window") and for plug-ins ("dialog" → group "dialog").
std::string command_key(const std::string& manifest, const std::string& command);

class Authority {
 public:
  Authority(Manifests manifests, Resolved resolved);

  // Entries that allow the call, or the page's error text.
  base::Result<std::vector<Entry>> check(const std::string& key, const std::string& window,
                                         const std::string& webview, const Origin& origin) const;
  // Whether any manifest names the command key.
  bool knows(const std::string& key) const;
  // Adds a capability at run time (any thread); refuses a duplicate identifier.
  base::Status add_capability(Capability capability);

  Resolved snapshot() const;

 private:
  mutable std::mutex mu_;
  Manifests manifests_;
  Resolved resolved_;
  std::vector<std::string> capability_ids_;
};

}  // namespace framework::acl
