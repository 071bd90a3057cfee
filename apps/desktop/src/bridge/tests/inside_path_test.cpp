/*
 * Checks how text from outside becomes a path or address on a given server. inside_path accepts or
 * refuses a path as it stands, address_at joins a path to an origin, and invite_path takes the
 * path and query out of a pasted link. The tables show all three refusing text that would lead to
 * another host.
 */
#include "bridge/inside_path.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(InsidePath, KeepsPathsOnTheSameServerOnly) {
  struct Row {
    std::string text;
    bool inside;
  };
  // The limit is 2047 characters with the leading slash: 2046 a's pass and 2047 don't. A second
  // slash or a backslash after the first is refused, since URL parsers can read either as the
  // start of a host. A full address in the query is refused too, and so are control characters and
  // bytes that are not valid UTF-8.
  const Row rows[] = {
      {"/", true},
      {"/notes/today?x=1#top", true},
      {"/caf\xc3\xa9/\xe2\x82\xac", true},
      {"/a@evil.example", true},
      {"/" + std::string(2046, 'a'), true},
      {"/" + std::string(2047, 'a'), false},
      {"", false},
      {"notes", false},
      {"//evil.example/x", false},
      {"/\\evil.example", false},
      {"/x?next=https://evil.example", false},
      {"https://evil.example/", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/a\xc2\x85", false},  // U+0085, a C1 control
      {"/a\xc2\x9f", false},
      {"/a\xc2\xa0", true},  // U+00A0 is no control
      {"/a\xff", false},
  };
  for (const auto& r : rows) EXPECT_EQ(inside_path(r.text).has_value(), r.inside) << r.text;
  EXPECT_EQ(inside_path("/x?y"), "/x?y");
}

TEST(AddressAt, JoinsAPathWithoutLeavingTheOrigin) {
  auto a = address_at("https://home.example:8443", "/notes?id=3");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->href(), "https://home.example:8443/notes?id=3");
  for (const char* path : {"//evil.example/", "/\\evil.example", "evil", "/x\r\nHost: evil"})
    EXPECT_FALSE(address_at("https://home.example", path)) << path;
  // Dot segments stay on the server.
  EXPECT_EQ(address_at("http://a.com", "/../../x")->href(), "http://a.com/x");
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

TEST(InvitePath, ThePathAndQueryOfAPastedLink) {
  struct Row {
    std::string link;
    std::optional<std::string> path;
  };
  // The fragment is dropped but a bare "?" stays. A link whose path is just "/" gives nothing,
  // even with a query. The percent-encoded backslash is kept encoded, and the length limit is the
  // same as for inside_path.
  const Row rows[] = {
      {"https://box.example/join/abc?code=7#frag", "/join/abc?code=7"},
      {"  \t https://box.example/join \xe3\x80\x80", "/join"},  // U+3000 is white space
      {"https://box.example/join?", "/join?"},
      {"https://box.example/", std::nullopt},
      {"https://box.example/?code=7", std::nullopt},
      {"https://box.example", std::nullopt},
      {"/join/abc", std::nullopt},
      {"box.example/join", std::nullopt},
      {"https://box.example//evil.example/x", std::nullopt},
      {"https://box.example/x?next=https://evil.example", std::nullopt},
      {"https://box.example/a%5Cb", "/a%5Cb"},
      {"https://box.example/" + std::string(2047, 'a'), std::nullopt},
      {"https://box.example/" + std::string(2046, 'a'), "/" + std::string(2046, 'a')},
  };
  for (const auto& r : rows) EXPECT_EQ(invite_path(r.link), r.path) << r.link;
}

}  // namespace
}  // namespace bridge
