#include "bridge/checked.h"

#include <gtest/gtest.h>

#include "bridge/allow.h"
#include "grants/grants.h"
#include "identity/homes.h"
#include "ombrels/tests/temp_app.h"

namespace bridge {
namespace {

using framework::acl::Context;
using framework::acl::Entry;

// The flag in Context marks a local entry; a remote one has false there and carries the URL
// pattern.
Entry remote(const std::string& pattern) { return Entry{.context = Context{false, pattern}}; }
Entry local() { return Entry{.context = Context{true, ""}}; }

TEST(SenderOf, TheFirstRemoteEntrysPattern) {
  struct Row {
    std::vector<Entry> entries;
    std::optional<std::string> sender;
  };
  const Row rows[] = {
      {{}, std::nullopt},
      {{local()}, std::nullopt},
      {{local(), remote("https://a.example/*"), remote("https://b.example/*")}, "https://a.example"},
      {{remote("http://[::1]:9000/*")}, "http://[::1]:9000"},
      {{remote("https://a.example/**//")}, "https://a.example/**"},
      {{remote("*/*/")}, "*/*"},
      {{remote("//**")}, ""},
      {{remote("*")}, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(sender_of(&r.entries), r.sender);
  // A null list means no sender, the same as an empty one.
  EXPECT_EQ(sender_of(nullptr), std::nullopt);
  // The grant's own pattern gives back exactly its origin.
  auto grant = grants::server_page_capability("server-page", "http://127.0.0.1:8080");
  std::vector<Entry> from_grant{remote(grant.remote_urls.at(0))};
  EXPECT_EQ(sender_of(&from_grant), "http://127.0.0.1:8080");
}

// The sender, the page's address and the web view's current address must all agree. An empty
// sender or an unknown current address fails. The last row begins with the sender's text but has
// another host, so a plain prefix comparison would wrongly pass it.
TEST(StillOf, BothThePageAndTheWebViewShowTheSender) {
  const std::string a = "https://a.example";
  struct Row {
    std::string sender, page;
    std::optional<std::string> current;
    bool pass;
  };
  const Row rows[] = {
      {a, a + "/x", a + "/y", true},
      {a, a + "/x", "https://b.example/", false},  // the web view is leaving
      {a, "https://b.example/", a + "/", false},
      {a, a + "/x", std::nullopt, false},
      {"", a + "/x", a + "/x", false},
      {a, "https://a.example.evil.example/", "https://a.example.evil.example/", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(still_of(r.sender, r.page, r.current), r.pass) << r.page;
}

TEST(AllowServer, OneGrantPerOriginNamedInTurn) {
  ombrels_test::TempApp t;
  std::vector<framework::acl::Capability> added;
  // Refuses an identifier it already holds, which is what makes the second c.example grant below
  // fail.
  auto add = [&](framework::acl::Capability c) -> base::Status {
    for (const auto& a : added)
      if (a.identifier == c.identifier) return base::fail("Capability {} already exists", c.identifier);
    added.push_back(std::move(c));
    return {};
  };
  allow_server(*t.app, "https://a.example", add);
  // The repeat must not reach add under a new name; it would show as an extra grant and a second
  // log line.
  allow_server(*t.app, "https://a.example", add);
  allow_server(*t.app, "http://127.0.0.1:8080", add);
  allow_server(*t.app, "https://c.example", add);
  // The same slug under another scheme is refused by the framework, and may
  // be tried again later.
  allow_server(*t.app, "http://c.example", add);
  // Five calls leave three grants: one was a repeat and one was refused.
  ASSERT_EQ(added.size(), 3u);
  // The first server gets the bare name. Later ones add their host and port without the scheme,
  // with the colon turned into "-", so http and https on c.example share one name.
  EXPECT_EQ(added[0].identifier, "server-page");
  EXPECT_EQ(added[1].identifier, "server-page-127.0.0.1-8080");
  EXPECT_EQ(added[2].identifier, "server-page-c.example");
  EXPECT_EQ(added[1].remote_urls, (std::vector<std::string>{"http://127.0.0.1:8080/*"}));
  EXPECT_EQ(added[1].windows, (std::vector<std::string>{"main", "meters", "door", "page-*"}));
  // The number of permissions and two positions are pinned, so adding, removing or reordering
  // commands means changing this test.
  EXPECT_EQ(added[1].permissions.size(), 66u);
  EXPECT_EQ(added[1].permissions[7], "allow-app-info");
  EXPECT_EQ(added[1].permissions.back(), "allow-take-to-remember");
  EXPECT_EQ(t.app->allowed.get(), (std::set<std::string>{"https://a.example", "http://127.0.0.1:8080",
                                                         "https://c.example"}));
  auto log = t.log();
  EXPECT_NE(log.find(" bridge: allowed for https://a.example\n"), std::string::npos);
  // The first and last match being the same place shows that the line was logged exactly once.
  EXPECT_EQ(log.find("allowed for https://a.example"), log.rfind("allowed for https://a.example"));
  EXPECT_NE(log.find(" bridge: could not allow http://c.example: Capability "
                     "server-page-c.example already exists\n"),
            std::string::npos)
      << log;
}

// A failed first grant must release the bare "server-page" name, or no later server could have it.
TEST(AllowServer, ARefusedFirstGrantGivesBackItsName) {
  ombrels_test::TempApp t;
  std::vector<std::string> ids;
  bool refuse = true;
  auto add = [&](framework::acl::Capability c) -> base::Status {
    if (refuse) return base::fail("no room");
    ids.push_back(c.identifier);
    return {};
  };
  // The line break in the origin must come out escaped in the log, so the text stays on one line.
  allow_server(*t.app, "https://a.example\nforged", add);
  EXPECT_TRUE(t.app->allowed.get().empty());
  EXPECT_FALSE(t.app->server_page_taken);
  EXPECT_NE(t.log().find(" bridge: could not allow https://a.example\\nforged: no room\n"),
            std::string::npos)
      << t.log();
  refuse = false;
  allow_server(*t.app, "https://b.example", add);
  allow_server(*t.app, "https://a.example\nforged", add);
  // The next server to succeed takes the bare name, and the one refused earlier gets a suffixed
  // name, its line break turned into "-".
  EXPECT_EQ(ids, (std::vector<std::string>{"server-page", "server-page-a.example-forged"}));
}

}  // namespace
}  // namespace bridge
