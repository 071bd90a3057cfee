// The app's permission manifest and grants, checked against the authority
// they configure.
#include "grants/grants.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using framework::acl::Authority;
using framework::acl::Origin;

// The app's own pages: the local flag is set and the URL is left empty.
const Origin kLocal{true, {}};

// Each call makes a new authority, so a capability added in one test can't reach another. The
// check is an EXPECT_ because gtest's ASSERT_ macros need a function that returns void.
Authority builtin() {
  auto table = grants::resolved();
  EXPECT_TRUE(table) << table.error();
  return Authority(grants::manifests(), *table);
}

TEST(Manifest, HasExactlyTwoPermissionsPerDispatcherCommand) {
  const auto& commands = grants::app_commands();
  // Adding or removing a dispatcher command changes this count, and the count of permissions below
  // by two: 124 commands give 248.
  EXPECT_EQ(commands.size(), 124u);
  EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
  auto m = grants::app_manifest();
  EXPECT_EQ(m.permissions.size(), 248u);
  EXPECT_FALSE(m.default_permission);
  EXPECT_TRUE(m.permission_sets.empty());
  for (const auto& [id, p] : m.permissions) {
    EXPECT_EQ(id, p.identifier);
    EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
    // Each permission names exactly one command, and the next check ties the side it is on to the
    // prefix: "allow-" means the deny list is empty.
    EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
    EXPECT_EQ(id.starts_with("allow-"), p.commands_deny.empty()) << id;
  }
  // Only the identifier gets hyphens; the command inside keeps its underscores, as that is the
  // name a call arrives with.
  EXPECT_EQ(m.permissions.at("allow-kept-remote-want").commands_allow, std::vector<std::string>{"kept_remote_want"});
  EXPECT_EQ(m.permissions.at("deny-term-cell-px").commands_deny, std::vector<std::string>{"term_cell_px"});
  EXPECT_TRUE(m.permissions.contains("allow-ombrels"));
  EXPECT_TRUE(m.permissions.contains("deny-self-test-doc-view"));
  EXPECT_EQ(grants::manifests().size(), 16u);
}

TEST(BuiltinGrants, ResolveToOneTableOfAllThreeGrants) {
  auto table = grants::resolved();
  ASSERT_TRUE(table) << table.error();
  std::size_t entries = 0, patterns = 0, app = 0, event = 0, window = 0;
  // The nested choice yields one of the three counters itself, so the increment lands on the right
  // one. Keys are counted once each here, while the inner loop counts the entries under them.
  for (const auto& [key, list] : table->allowed) {
    (key.starts_with("plugin:event|") ? event : key.starts_with("plugin:window|") ? window : app)++;
    for (const auto& e : list) {
      ++entries;
      patterns += e.windows.size() + e.webviews.size();
      EXPECT_TRUE(e.context.local && e.windows.empty() && !e.scope_id) << key;
    }
  }
  EXPECT_EQ(table->allowed.size(), 105u);
  // The pages list 26, 44 and 6 app commands, 76 in all; five are shared by the main and update
  // pages, which leaves 71 keys.
  EXPECT_EQ(std::make_tuple(app, event, window), std::make_tuple(71u, 2u, 32u));
  // 76 app entries, 6 for the two event commands in three grants, and 62 for window commands: 32
  // for the main page and 30 for the update page, which lacks two.
  EXPECT_EQ(entries, 144u);
  // Each entry has one web view pattern, except the terminal page's 46 entries, which have two:
  // 144 + 46 = 190.
  EXPECT_EQ(patterns, 190u);
  EXPECT_TRUE(table->denied.empty());
  EXPECT_TRUE(table->has_app_acl);
  EXPECT_EQ(table->allowed.at("plugin:event|listen").size(), 3u);
  ASSERT_EQ(table->allowed.at("app_info").size(), 2u);
  EXPECT_EQ(table->allowed.at("app_info")[0].webviews[0].text(), "main");
  EXPECT_EQ(table->allowed.at("app_info")[1].webviews[0].text(), "update");
  EXPECT_EQ(table->allowed.at("kept_open")[0].webviews.size(), 2u);
}

TEST(BuiltinGrants, DecideCallsOfTheAppsOwnPages) {
  auto a = builtin();
  struct Case {
    const char* key;
    const char* webview;
    bool allowed;
  } cases[] = {
      {"screen_state", "main", true},        {"screen_state", "card-term", false},
      {"quit_app", "drawer-term", false},    {"kept_open", "main", false},
      {"kept_open", "drawer-term", true},    {"term_write", "card-term", true},
      {"plugin:window|start_dragging", "update", true}, {"plugin:window|close", "update", true},
      {"plugin:window|minimize", "update", false},      {"plugin:window|toggle_maximize", "update", false},
      {"plugin:window|minimize", "main", true},         {"plugin:window|toggle_maximize", "main", true},
      {"plugin:window|internal_toggle_maximize", "main", true},
      {"plugin:window|set_title", "main", false},       {"helper_move_now", "update", true},
      {"open_ombrels", "main", false},       {"self_test_doc_view", "update", false},
      {"api_fetch", "main", false},          {"app_info", "door", false},
      {"app_info", "meters", false},         {"app_info", "page-1", false},
  };
  // The window label is "main" for every case, so only the web view can make the answers differ.
  for (const auto& c : cases)
    EXPECT_EQ(a.check(c.key, "main", c.webview, kLocal).has_value(), c.allowed) << c.key << " from " << c.webview;
  for (const char* view : {"main", "update", "card-term", "drawer-term"}) {
    EXPECT_TRUE(a.check("plugin:event|listen", "main", view, kLocal)) << view;
    EXPECT_TRUE(a.check("plugin:event|unlisten", "main", view, kLocal)) << view;
    EXPECT_EQ(a.check("plugin:event|emit", "main", view, kLocal).error(), "Command plugin:event|emit not allowed by ACL");
    EXPECT_FALSE(a.check("plugin:event|emit_to", "main", view, kLocal));
  }
  // A server page in the main web view is remote: no built-in entry holds for it.
  EXPECT_FALSE(a.check("screen_state", "main", "main", Origin{false, "https://a.example/"}));
}

// Adds the run-time grant to the built-in ones, then varies command, window and origin one at a
// time to show that each can refuse a call.
TEST(ServerGrant, OpensTheServerOriginsPagesOnly) {
  const auto& perms = grants::server_page_permissions();
  ASSERT_EQ(perms.size(), 66u);
  EXPECT_EQ(perms[7], "allow-app-info");
  EXPECT_EQ(perms.back(), "allow-take-to-remember");
  auto a = builtin();
  ASSERT_TRUE(a.add_capability(grants::server_page_capability("server-page", "https://a.example")));
  const Origin page{false, "https://a.example/home?x=1"};
  EXPECT_TRUE(a.check("api_fetch", "page-7", "page-7", page));
  EXPECT_TRUE(a.check("voice_start", "meters", "meters", page));
  EXPECT_TRUE(a.check("app_info", "main", "main", page));
  // The main page's own grant has this command, but it holds for local pages only, and the
  // server's list doesn't name it.
  EXPECT_FALSE(a.check("screen_state", "main", "main", page));
  // Right origin and command, but "update" is not among the windows the server grant names.
  EXPECT_FALSE(a.check("api_fetch", "update", "update", page));
  EXPECT_FALSE(a.check("api_fetch", "page-7", "page-7", Origin{false, "https://b.example/"}));
  // The allowed host is only a prefix of this one; the slash in the URL pattern keeps them apart.
  EXPECT_FALSE(a.check("api_fetch", "page-7", "page-7", Origin{false, "https://a.example.b.example/"}));
  // The grant does not open server-page commands to the app's own local pages.
  EXPECT_FALSE(a.check("api_fetch", "main", "main", kLocal));
  EXPECT_FALSE(a.check("drawer_set", "main", "drawer-term", kLocal));
  // The identifier is already taken, so a second grant under it is refused even for another
  // origin.
  EXPECT_FALSE(a.add_capability(grants::server_page_capability("server-page", "https://c.example")));
}

}  // namespace
