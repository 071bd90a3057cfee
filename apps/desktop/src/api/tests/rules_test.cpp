// The proxy's checks by table.
#include "api/rules.h"

#include <gtest/gtest.h>

#include "api/client.h"

namespace api {
namespace {

// A URL passes only under the setting's own scheme, host, port and base path, followed by
// /rest/v1/ or /auth/v1/ with the closing slash, so a bare /rest/v1 is refused. The check looks at
// the parsed path: /x/../rest/v1/y becomes /rest/v1/y and passes, while /rest/v1/../admin becomes
// /rest/admin and does not, with the dots percent-encoded or plain.
TEST(Target, DatabaseAndSignInPathsOfTheApiOriginOnly) {
  struct Row {
    // Surrounding whitespace and trailing slashes don't count, but a path in the setting stays
    // part of the match: with /base/, the URL /base/rest/v1/x passes and /rest/v1/x is refused. An
    // empty setting matches nothing, and neither does a data: URL, even when both sides are equal.
    const char* api;
    // Must be absolute and carry no user name or password. The default port is dropped before
    // comparing, so :443 on https matches a setting without a port and :444 does not.
    const char* url;
    const char* result;  // the href passed on, or "" for none
  } rows[] = {
      {"https://db.example", "https://db.example/rest/v1/notes?select=*#f",
       "https://db.example/rest/v1/notes?select=*#f"},
      {"https://db.example", "https://db.example/auth/v1/token",
       "https://db.example/auth/v1/token"},
      {" https://db.example/ \n", "https://db.example/rest/v1/x", "https://db.example/rest/v1/x"},
      {"https://db.example", "https://db.example:443/rest/v1/x", "https://db.example/rest/v1/x"},
      {"https://db.example", "https://db.example/x/../rest/v1/y", "https://db.example/rest/v1/y"},
      {"https://db.example", "https://db.example/rest/v1", ""},
      {"https://db.example", "https://db.example/rest/v1/../admin", ""},
      {"https://db.example", "https://db.example/rest/v1/%2e%2e/admin", ""},
      {"https://db.example", "https://db.example/storage/v1/x", ""},
      {"https://db.example", "https://db.example:444/rest/v1/x", ""},
      {"https://db.example", "http://db.example/rest/v1/x", ""},
      {"https://db.example", "https://db.example.evil.example/rest/v1/x", ""},
      {"https://db.example", "https://u@db.example/rest/v1/x", ""},
      {"https://db.example", "https://:p@db.example/rest/v1/x", ""},
      {"https://db.example", "/rest/v1/x", ""},
      {"https://db.example", "ftp://db.example/rest/v1/x", ""},
      {"data:text/plain,x", "data:text/plain,x", ""},
      {"", "https://db.example/rest/v1/x", ""},
      {"https://db.example/base/", "https://db.example/base/rest/v1/x",
       "https://db.example/base/rest/v1/x"},
      {"https://db.example/base//", "https://db.example/base/auth/v1/",
       "https://db.example/base/auth/v1/"},
      {"https://db.example/base/", "https://db.example/rest/v1/x", ""},
      {"http://127.0.0.1:54321", "http://127.0.0.1:54321/rest/v1/x",
       "http://127.0.0.1:54321/rest/v1/x"},
  };
  for (const auto& r : rows) {
    auto got = target(r.api, r.url);
    // A refusal is turned into "" so that both outcomes fit one column; an accepted href is never
    // empty, so the two can't be confused.
    EXPECT_EQ(got ? got->href() : "", r.result) << r.api << " | " << r.url;
  }
}

TEST(LocalPage, ThisComputerAndPrivateNetworksByOrigin) {
  struct Row {
    const char* origin;
    bool local;
  } rows[] = {
      {"http://localhost:3000", true},
      {"http://ombrel", true},
      {"http://ombrel.local.", true},
      {"https://box.lan", true},
      {"https://a.home.arpa", true},
      {"https://x.internal", true},
      {"https://pc.tail12.ts.net", true},
      {"https://x.localhost", true},
      {"http://127.0.0.1:8080", true},
      {"http://192.168.0.10", true},
      {"http://[::1]:8080", true},
      {"http://[fd00::1]", true},
      {"https://a.example", false},
      {"https://8.8.8.8", false},
      {"https://local.example", false},
      {"https://lan", true},
      {"https://93.184.216.34", false},
      {"https://203.0.113.5", true},
      {"null", false},
      {"", false},
      {"file:///etc", false},
  };
  for (const auto& r : rows) EXPECT_EQ(local_page(r.origin), r.local) << r.origin;
}

// This check judges only what the URL itself shows: address literals, and localhost in any letter
// case, with a trailing dot or as the last label. Other names pass, even "ombrel", which
// local_page calls local; PublicOnly judges names by the addresses they resolve to.
TEST(PublicTarget, LiteralsAndLocalhostNames) {
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {
      {"https://db.example/", true},
      {"http://localhost/", false},
      {"http://LocalHost./", false},
      {"http://a.localhost/", false},
      {"http://10.0.0.1/", false},
      {"http://93.184.216.34/", true},
      {"http://203.0.113.5/", false},
      {"http://[::1]/", false},
      {"http://[2606:4700::1111]/", true},
      {"http://[2001:db8::1]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
      {"http://ombrel/", true},
      {"http://0x7f.1/", false},  // the parser reads it as 127.0.0.1
  };
  for (const auto& r : rows) {
    auto url = base::Url::parse(r.url);
    // The next line dereferences the result, so a URL that doesn't parse has to end the test here.
    ASSERT_TRUE(url) << r.url;
    EXPECT_EQ(public_target(*url), r.ok) << r.url;
  }
}

TEST(NotPublic, EveryRangeAtItsEdges) {
  // Each range of the special-purpose registries at its first and last
  // address, with the addresses just outside it; one range a line.
  constexpr bool in = true, out = false;
  struct Row {
    const char* address;
    bool refused;
  };
  // clang-format off
  const Row rows[] = {
      // IPv4
      {"0.0.0.0", in}, {"0.255.255.255", in}, {"1.0.0.0", out},
      {"9.255.255.255", out}, {"10.0.0.0", in}, {"10.255.255.255", in}, {"11.0.0.0", out},
      {"100.63.255.255", out}, {"100.64.0.0", in}, {"100.127.255.255", in}, {"100.128.0.0", out},
      {"126.255.255.255", out}, {"127.0.0.0", in}, {"127.255.255.255", in}, {"128.0.0.0", out},
      {"169.253.255.255", out}, {"169.254.0.0", in}, {"169.254.255.255", in}, {"169.255.0.0", out},
      {"172.15.255.255", out}, {"172.16.0.0", in}, {"172.31.255.255", in}, {"172.32.0.0", out},
      {"191.255.255.255", out}, {"192.0.0.0", in}, {"192.0.0.8", in}, {"192.0.0.9", out},
      {"192.0.0.10", out}, {"192.0.0.11", in}, {"192.0.0.255", in}, {"192.0.1.0", out},
      {"192.0.1.255", out}, {"192.0.2.0", in}, {"192.0.2.255", in}, {"192.0.3.0", out},
      {"192.167.255.255", out}, {"192.168.0.0", in}, {"192.168.255.255", in}, {"192.169.0.0", out},
      {"198.17.255.255", out}, {"198.18.0.0", in}, {"198.19.255.255", in}, {"198.20.0.0", out},
      {"198.51.99.255", out}, {"198.51.100.0", in}, {"198.51.100.255", in}, {"198.51.101.0", out},
      {"203.0.112.255", out}, {"203.0.113.0", in}, {"203.0.113.255", in}, {"203.0.114.0", out},
      {"223.255.255.255", out}, {"224.0.0.0", in}, {"239.255.255.255", in}, {"240.0.0.0", in},
      {"255.255.255.255", in},
      // globally reachable special ranges
      {"192.31.196.1", out}, {"192.52.193.1", out}, {"192.175.48.1", out}, {"1.1.1.1", out},
      // IPv6: unspecified, loopback, IPv4-compatible
      {"::", in}, {"::1", in}, {"::8.8.8.8", in}, {"::ffff:ffff", in}, {"::1:0:0", out},
      // IPv4-mapped, judged by the IPv4 address
      {"::fffe:ffff:ffff", out}, {"::ffff:0.0.0.0", in}, {"::ffff:8.8.8.8", out},
      {"::ffff:10.0.0.1", in}, {"::ffff:127.0.0.1", in}, {"::ffff:223.255.255.255", out},
      {"::ffff:255.255.255.255", in}, {"::1:0:0:0", out},
      // IPv4-translated
      {"::fffe:ffff:ffff:ffff", out}, {"::ffff:0:0.0.0.0", in}, {"::ffff:0:8.8.8.8", out},
      {"::ffff:0:10.0.0.1", in}, {"::ffff:0:192.168.1.1", in}, {"::ffff:0:255.255.255.255", in},
      {"::ffff:1:0:0", out},
      // IPv4/IPv6 translation, and its local-use prefix
      {"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"64:ff9b::808:808", out},
      {"64:ff9b::a00:1", in}, {"64:ff9b::7f00:1", in}, {"64:ff9b::ffff:ffff", in},
      {"64:ff9b::1:0:0", out}, {"64:ff9b:0:ffff:ffff:ffff:ffff:ffff", out},
      {"64:ff9b:1::", in}, {"64:ff9b:1::808:808", in}, {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", in},
      {"64:ff9b:2::", out},
      // discard only, and the dummy prefix after it
      {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"100::", in},
      {"100::ffff:ffff:ffff:ffff", in}, {"100:0:0:1::", in},
      {"100:0:0:1:ffff:ffff:ffff:ffff", in}, {"100:0:0:2::", out},
      // IETF protocol assignments, Teredo, and the reachable ranges inside
      {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2001::", in},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", in}, {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", in},
      {"2001:1::", in}, {"2001:1::1", out}, {"2001:1::2", out}, {"2001:1::3", out},
      {"2001:1::4", in}, {"2001:2::", in}, {"2001:2:0:ffff:ffff:ffff:ffff:ffff", in},
      {"2001:2:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"2001:3::", out},
      {"2001:3:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2001:4::", in},
      {"2001:4:111:ffff:ffff:ffff:ffff:ffff", in}, {"2001:4:112::", out},
      {"2001:4:112:ffff:ffff:ffff:ffff:ffff", out}, {"2001:4:113::", in}, {"2001:10::", in},
      {"2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"2001:20::", out},
      {"2001:3f:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2001:40::", in},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"2001:200::", out},
      // documentation
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2001:db8::", in},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"2001:db9::", out},
      // 6to4, judged by the IPv4 address it carries
      {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2002::", in},
      {"2002:808:808::", out}, {"2002:a00:1::", in}, {"2002:c0a8:101::1", in},
      {"2002:dfff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in},
      {"2003::", out},
      // documentation, segment routing
      {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"3fff::", in},
      {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"3fff:1000::", out},
      {"5eff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"5f00::", in},
      {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"5f01::", out},
      // unique local, link local, site local, multicast
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"fc00::", in},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"fe00::", out},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", out}, {"fe80::", in},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"fec0::", in},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in}, {"ff00::", in},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", in},
      // public
      {"2606:4700::1111", out}, {"2620:4f:8000::1", out},
  };
  // clang-format on
  for (const auto& r : rows) {
    auto ip = parse_ip(r.address);
    ASSERT_TRUE(ip) << r.address;
    EXPECT_EQ(not_public(*ip), r.refused) << r.address;
  }
  // IPv6 text keeps the brackets it needs in a URL's host, and parse_ip takes an address with or
  // without them, so the text can be read back.
  EXPECT_EQ(ip_text(*parse_ip("[::1]")), "[::1]");
  EXPECT_EQ(ip_text(*parse_ip("10.0.0.1")), "10.0.0.1");
  // Only literals parse; a host name gives no address here and is not looked up.
  EXPECT_FALSE(parse_ip("db.example"));
}

// Whitespace around the method goes first, the no-break space included, then letters become upper
// case. What remains must be a non-empty HTTP token, so an inner space, a parenthesis or a
// non-ASCII letter refuses it. There is no fixed list of methods: PURGE and M-1!~ pass.
TEST(Method, TrimmedUpperCaseTokens) {
  struct Row {
    const char* in;
    const char* out;  // "" for a refusal
  } rows[] = {
      {" patch ", "PATCH"}, {"get\u00a0", "GET"}, {"PURGE", "PURGE"}, {"m-1!~", "M-1!~"}, {"", ""},
      {"  ", ""},           {"GE T", ""},         {"G(T", ""},        {"GÉT", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(method_of(r.in).value_or(""), r.out) << r.in;
}

// Names are trimmed and lower-cased before they are compared, then reserved ones are dropped and
// the app's own origin and referer are added at the end. A malformed name or value refuses the
// whole set instead of dropping that one pair.
TEST(Headers, DroppedNamesFieldRulesAndTheAppsOrigin) {
  const std::string o = "https://ombrel.example";
  const Pairs app = {{"origin", o}, {"referer", o + "/"}};
  // The app's pairs go last because the comparison is by order. Repeated names stay separate pairs
  // in the order given: a and A become two entries named a.
  auto with_app = [&](Pairs p) {
    p.insert(p.end(), app.begin(), app.end());
    return p;
  };
  // A value may hold tabs and bytes above 0x7f, even ones that are not UTF-8; line feed, carriage
  // return, NUL and DEL refuse it. The NUL row passes its length explicitly, since the string
  // would otherwise end at "a".
  struct Row {
    Pairs in;
    std::optional<Pairs> out;  // none: refused
  } rows[] = {
      {{{"Content-Type", "application/json"}}, with_app({{"content-type", "application/json"}})},
      {{{" Cookie ", "a=1"}, {"X", "1"}}, with_app({{"x", "1"}})},
      {{{"Origin", "https://evil.example"}, {"REFERER", "https://evil.example/"}}, app},
      {{{"a", "1"}, {"A", "2"}, {"b", ""}}, with_app({{"a", "1"}, {"a", "2"}, {"b", ""}})},
      {{{"x-cookie", "1"}}, with_app({{"x-cookie", "1"}})},
      {{{"x", "a\tb"}, {"y", "caf\xc3\xa9 \xff"}},
       with_app({{"x", "a\tb"}, {"y", "caf\xc3\xa9 \xff"}})},
      {{{"X A", "1"}}, std::nullopt},
      {{{"", "1"}}, std::nullopt},
      {{{"x:", "1"}}, std::nullopt},
      {{{"x", "a\nb"}}, std::nullopt},
      {{{"x", "a\rb"}}, std::nullopt},
      {{{"x", std::string("a\0b", 3)}}, std::nullopt},
      {{{"x", "a\x7f"}}, std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = headers(r.in, o);
    if (r.out) {
      ASSERT_TRUE(got) << (r.in.empty() ? "" : r.in[0].first) << ": " << got.error();
      EXPECT_EQ(*got, *r.out);
    } else {
      // Reads the first pair without a check, so a refusal row needs at least one pair.
      EXPECT_FALSE(got) << r.in[0].first;
    }
  }
  // These names are dropped without an error, in any letter case, leaving just the app's two
  // pairs. The match is on the whole name: x-cookie in the table above is kept.
  for (const char* name : {"host", "Upgrade", "trailer", "Connection", "keep-alive",
                           "content-length", "transfer-encoding", "Accept-Encoding", "expect", "TE",
                           "origin", "referer", "cookie", "Proxy-Authorization"}) {
    auto got = headers({{name, "v"}}, o);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, app) << name;
  }
  // The origin becomes a header value itself, so a line break in it refuses the call even when the
  // page sends no headers.
  EXPECT_FALSE(headers({}, "https://a\n.example"));
  // The limit includes the two pairs the app adds: kMaxHeaders - 2 from the page fills it exactly,
  // and one more is refused.
  EXPECT_TRUE(headers(Pairs(kMaxHeaders - 2, {"x", "1"}), o));
  EXPECT_FALSE(headers(Pairs(kMaxHeaders - 1, {"x", "1"}), o));
}

// The flag beside the body says whether it is base64. Valid UTF-8, the empty body included, goes
// through unchanged with false.
TEST(Bodies, TextOrBase64AndReasonPhrases) {
  EXPECT_EQ(body_of(""), std::pair(std::string(), false));
  EXPECT_EQ(body_of("h\xc3\xa9llo"), std::pair(std::string("h\xc3\xa9llo"), false));
  // 0x89 can't begin a UTF-8 character, so the whole body is encoded, its readable letters too.
  EXPECT_EQ(body_of("\x89PNG\r\n\x1a\n"), std::pair(std::string("iVBORw0KGgo="), true));
  EXPECT_EQ(body_of("\xff"), std::pair(std::string("/w=="), true));
  // Lengths one to six go twice through the three cases of padding: one byte left over gives "==",
  // two give "=", none gives no padding.
  const std::pair<const char*, const char*> vectors[] = {
      {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : vectors) EXPECT_EQ(base64(in), out);

  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(302), "Found");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // A status without a known phrase gives an empty string, not an error.
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(299), "");

  // Pairs of one name are brought together at the place of the first, with their values in order
  // and not joined, since cookies can't be merged into one line. Names become lower case, and a
  // byte that is not UTF-8 becomes U+FFFD so that the value can go into JSON.
  EXPECT_EQ(grouped({{"Set-Cookie", "a"}, {"X", "1"}, {"set-cookie", "b"}, {"Bad", "\xff"}}),
            (Pairs{{"set-cookie", "a"}, {"set-cookie", "b"}, {"x", "1"}, {"bad", "\xef\xbf\xbd"}}));
}

// An Ask is read from an object by key or from an array in the order id, url, method, headers,
// body. Headers and body may be left out. An unknown key in an object is ignored, but a sixth
// array element is refused.
TEST(Ask, ObjectOrArrayStrictly) {
  using json = nlohmann::json;
  const Ask full{7, "https://db.example/rest/v1/x", "GET", {{"a", "1"}}, "hi"};
  EXPECT_EQ(json::parse(R"({"id":7,"url":"https://db.example/rest/v1/x","method":"GET",
                            "headers":[["a","1"]],"body":"hi","other":1})")
                .get<Ask>(),
            full);
  EXPECT_EQ(json::parse(R"([7,"https://db.example/rest/v1/x","GET",[["a","1"]],"hi"])").get<Ask>(),
            full);
  // Missing headers become an empty list and a null body counts as none; null headers, by
  // contrast, are refused below.
  EXPECT_EQ(json::parse(R"({"id":1,"url":"u","method":"GET","body":null})").get<Ask>(),
            (Ask{1, "u", "GET", {}, std::nullopt}));
  // The largest unsigned 64-bit number has to survive exactly; read through a double it would
  // round up by one.
  EXPECT_EQ(json::parse(R"([18446744073709551615,"u","GET"])").get<Ask>().id,
            18446744073709551615u);
  // No value is converted to fit: an id of "1", 1.5 or -1 throws, as do a numeric url, body or
  // header value and a header pair with one element.
  for (const char* bad :
       {R"({"url":"u","method":"GET"})", R"({"id":-1,"url":"u","method":"GET"})",
        R"({"id":1.5,"url":"u","method":"GET"})", R"({"id":"1","url":"u","method":"GET"})",
        R"({"id":1,"url":"u"})", R"({"id":1,"url":2,"method":"GET"})",
        R"({"id":1,"url":"u","method":"GET","headers":[["a"]]})",
        R"({"id":1,"url":"u","method":"GET","headers":[["a",1]]})",
        R"({"id":1,"url":"u","method":"GET","headers":null})",
        R"({"id":1,"url":"u","method":"GET","body":3})", R"([1,"u"])", R"([1,"u","GET",[],null,0])",
        R"("x")"})
    EXPECT_THROW(json::parse(bad).get<Ask>(), nlohmann::json::exception) << bad;

  // JSON objects compare without regard to key order, so this fixes the key names, such as
  // statusText, and the values.
  const json answer = Answer{302, "Found", "u", {{"location", "/x"}}, "", false};
  EXPECT_EQ(answer, json::parse(R"({"status":302,"statusText":"Found","url":"u",
                                    "headers":[["location","/x"]],"body":"","base64":false})"));
}

// PublicOnly wraps a lookup function and returns its addresses only if not one of them is refused.
// A connection might use any address of the list, so a single private one is enough to refuse the
// name.
TEST(PublicOnly, OnePrivateAddressRefusesTheName) {
  // Answers from a fixed table, so the test needs no network. A name without an entry, such as
  // none.example, succeeds with an empty list, which is a different case from a failed lookup.
  PublicOnly only([](const std::string& host) -> base::Result<std::vector<Ip>> {
    if (host == "gone.example") return base::fail("Name or service not known");
    std::vector<Ip> out;
    if (host == "pub.example") out = {*parse_ip("93.184.216.34"), *parse_ip("2606:4700::1111")};
    if (host == "loop.example") out = {*parse_ip("127.0.0.1")};
    if (host == "mixed.example") out = {*parse_ip("8.8.8.8"), *parse_ip("10.0.0.1")};
    if (host == "mapped.example") out = {*parse_ip("::ffff:192.168.1.1")};
    return out;
  });
  auto pub = only("pub.example");
  ASSERT_TRUE(pub);
  // Both addresses come back, IPv4 and IPv6, not just the first.
  EXPECT_EQ(pub->size(), 2u);
  EXPECT_EQ(only("loop.example").error(), kPointsInside);
  EXPECT_EQ(only("mixed.example").error(), kPointsInside);
  EXPECT_EQ(only("mapped.example").error(), kPointsInside);
  // An empty list is an error of its own; otherwise a name with nothing to check would pass.
  EXPECT_EQ(only("none.example").error(), kNoAddress);
  // The lookup's own error text is handed on unchanged.
  EXPECT_EQ(only("gone.example").error(), "Name or service not known");
}

// A setting that is absent, not a number, negative or empty leaves the default in place and raises
// no error.
TEST(Limits, SettingsWithDefaults) {
  EXPECT_EQ(limits_from(nullptr, nullptr, nullptr), Limits{});
  // The first setting is read as whole seconds; the other two are plain numbers.
  EXPECT_EQ(limits_from("5", "100", "2"), (Limits{std::chrono::seconds(5), 100, 2}));
  EXPECT_EQ(limits_from("x", "-1", ""), Limits{});
  EXPECT_EQ(refused("why"), "refused: why");
  EXPECT_EQ(failed("why"), "failed: why");
}

}  // namespace
}  // namespace api
