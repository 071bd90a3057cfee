// The command authority: resolving grants against manifests and deciding calls
// by command key, labels and page origin.
#include "framework/acl/acl.h"

#include <gtest/gtest.h>

#include "framework/acl/manifests.h"

namespace {

using framework::acl::Authority;
using framework::acl::Capability;
using framework::acl::Origin;
using framework::acl::Pattern;

// The framework's manifests plus an app manifest of four commands, so tests can name both
// "allow-secret" and "core:event:allow-listen".
framework::acl::Manifests manifests() {
  auto all = framework::framework_manifests();
  all[framework::acl::kAppManifest] = framework::command_manifest({"screen_state", "kept_open", "app_info", "secret"});
  return all;
}

// Takes the same path as an application: capabilities are resolved first, and the authority is
// then built from the result and the same manifests.
Authority authority(std::vector<Capability> caps) {
  auto m = manifests();
  auto resolved = framework::acl::resolve(m, std::move(caps));
  EXPECT_TRUE(resolved) << resolved.error();
  return Authority(m, *resolved);
}

const Origin kLocal{true, {}};

// Patterns cover the whole label, so "main" does not match "main2". "*a*b" fails on "xxaxxbc"
// because no "b" ends the text, however far the stars stretch.
TEST(Glob, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool hit;
  } cases[] = {
      {"main", "main", true},          {"main", "main2", false},     {"page-*", "page-12", true},
      {"page-*", "page-", true},       {"page-*", "pages", false},   {"?ain", "main", true},
      {"[mn]ain", "nain", true},       {"[!m]ain", "main", false},   {"[a-c]x", "bx", true},
      {"*-term", "drawer-term", true}, {"a\\*", "a*", true},         {"a\\*", "ab", false},
      {"*a*b", "xxaxxb", true},        {"*a*b", "xxaxxbc", false},   {"", "", true},
  };
  for (const auto& c : cases) {
    auto p = Pattern::parse(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.subject), c.hit) << c.pattern << " ~ " << c.subject;
  }
  // Malformed patterns are refused when parsed, before there is anything to match with.
  EXPECT_FALSE(Pattern::parse("page-[ab"));
  EXPECT_FALSE(Pattern::parse("trailing\\"));
}

TEST(Authority, DecidesByWebviewLabelWindowLabelAndOrigin) {
  auto a = authority({
      {.identifier = "main-page", .webviews = {"main"}, .permissions = {"allow-screen-state", "core:event:allow-listen", "core:window:default"}},
      {.identifier = "terminal-page", .webviews = {"card-term", "drawer-term"}, .permissions = {"allow-kept-open", "core:event:allow-listen"}},
  });
  EXPECT_TRUE(a.check("screen_state", "main", "main", kLocal));
  // The refusal names the command and nothing else, so the page does not learn which rule turned
  // it down.
  EXPECT_EQ(a.check("screen_state", "main", "drawer-term", kLocal).error(), "Command screen_state not allowed by ACL");
  EXPECT_FALSE(a.check("kept_open", "main", "main", kLocal));
  EXPECT_TRUE(a.check("kept_open", "main", "drawer-term", kLocal));
  // Every built-in entry is local: the same view showing a server page gets nothing.
  EXPECT_FALSE(a.check("screen_state", "main", "main", Origin{false, "https://a.example/"}));
  // "secret" is in the app manifest, but no capability here grants it.
  EXPECT_FALSE(a.check("secret", "main", "main", kLocal));
  EXPECT_FALSE(a.check("plugin:event|emit", "main", "main", kLocal));
  auto listen = a.check("plugin:event|listen", "main", "main", kLocal);
  ASSERT_TRUE(listen);
  // Both capabilities grant "listen", yet check() returns just the entry whose labels fit; the
  // terminal page's entry is left out.
  EXPECT_EQ(listen->size(), 1u);
  EXPECT_TRUE(a.check("plugin:window|is_maximized", "main", "main", kLocal));
  // "close" lies outside the window group's default set, though the manifest names it, as knows()
  // confirms on the next line.
  EXPECT_FALSE(a.check("plugin:window|close", "main", "main", kLocal));
  EXPECT_TRUE(a.knows("plugin:window|close"));
  EXPECT_FALSE(a.knows("nothing_such"));
}

TEST(Authority, RemoteGrantIsBoundToItsOriginAndAddedWhole) {
  auto a = authority({});
  // The brackets of the IPv6 host are plain text in a URL pattern, and the `*` covers the path and
  // query.
  Capability server{.identifier = "server-page", .local = false, .remote_urls = {"http://[::1]:8080/*"},
                    .windows = {"main", "page-*"}, .permissions = {"allow-app-info"}};
  ASSERT_TRUE(a.add_capability(server));
  EXPECT_TRUE(a.check("app_info", "page-3", "page-3", Origin{false, "http://[::1]:8080/x?y"}));
  EXPECT_FALSE(a.check("app_info", "page-3", "page-3", Origin{false, "http://[::1]:8081/x"}));
  // After "8080" the pattern demands "/", so a longer host text that merely begins the same way
  // does not match.
  EXPECT_FALSE(a.check("app_info", "page-3", "page-3", Origin{false, "http://[::1]:8080.evil/x"}));
  // The origin fits, but "door" matches neither "main" nor "page-*".
  EXPECT_FALSE(a.check("app_info", "door", "door", Origin{false, "http://[::1]:8080/"}));
  // With `local` false the grant does not extend to the app's own pages, even under a listed
  // label.
  EXPECT_FALSE(a.check("app_info", "main", "main", kLocal));
  EXPECT_EQ(a.add_capability(server).error(), "Capability server-page already exists");
  Capability bad = server;
  bad.identifier = "other";
  bad.windows = {"q-[x"};
  EXPECT_FALSE(a.add_capability(bad));
  // The refused capability left no entry behind, although its other fields were valid.
  EXPECT_FALSE(a.check("app_info", "q-[x", "", Origin{false, "http://[::1]:8080/"}));
}

TEST(Authority, DeniedEntriesWinAndUnknownPermissionsFailToResolve) {
  auto a = authority({
      {.identifier = "a", .webviews = {"main"}, .permissions = {"allow-app-info"}},
      {.identifier = "b", .webviews = {"other"}, .permissions = {"deny-app-info"}},
  });
  // The denial comes from a capability for "other", and it still refuses "main": denied entries
  // are matched by origin, not by label.
  EXPECT_FALSE(a.check("app_info", "main", "main", kLocal));
  auto m = manifests();
  // Three ways to fail: an unknown permission in a known manifest, an unknown manifest, and an
  // identifier used twice.
  EXPECT_FALSE(framework::acl::resolve(m, {{.identifier = "x", .permissions = {"allow-nothing"}}}));
  EXPECT_FALSE(framework::acl::resolve(m, {{.identifier = "x", .permissions = {"nope:allow-x"}}}));
  EXPECT_FALSE(framework::acl::resolve(m, {{.identifier = "x"}, {.identifier = "x"}}));
}

}  // namespace
