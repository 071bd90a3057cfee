/*
 * Checks, by table, how the text of a link becomes an optional server origin and an optional path,
 * and which paths count as the return from a sign-in.
 */
#include "app/links.h"

#include <gtest/gtest.h>

namespace {

using app::Link;

TEST(Links, ReadByTable) {
  const std::optional<std::string> none;
  const std::string a = "https://a.example", b = "https://b.example";
  struct Case {
    const char* link;
    std::optional<Link> want;
  } cases[] = {
      {"ombrel://open?server=a.example&path=/x", Link{"http://a.example", "/x"}},
      {"OMBREL://open?server=https://a.example", Link{a, none}},  // the scheme is read lower-case
      {"ombrel:?server=https%3A%2F%2Fa.example&path=%2Fa%3Fq%3D1%20b", Link{a, "/a?q=1 b"}},
      {"ombrel://open?path=/p+q", Link{none, "/p q"}},
      // The last pair counts, even when it is refused.
      {"ombrel://x?server=https://a.example&server=https://b.example", Link{b, none}},
      {"ombrel://x?path=/ok&path=//evil.example", Link{none, none}},
      {"ombrel://x?path=https://evil.example/", Link{none, none}},
      {"ombrel://x?server=not a server&path=/x", Link{none, "/x"}},
      {"ombrel://x?other=1", Link{}},
      {"ombrel://x", Link{}},
      {"https://a.example/?server=b.example", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::read_link(c.link), c.want) << c.link;
}

TEST(Links, SignInCallbackPaths) {
  EXPECT_TRUE(app::is_sign_in_callback("/auth/callback"));
  EXPECT_TRUE(app::is_sign_in_callback("/auth/callback?code=1"));
  // A query may follow the callback path, but a longer last word or a further segment makes it
  // another path; a bare prefix test would accept both.
  EXPECT_FALSE(app::is_sign_in_callback("/auth/callbacks"));
  EXPECT_FALSE(app::is_sign_in_callback("/auth/callback/x"));
}

}  // namespace
