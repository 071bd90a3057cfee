// The proxy's checks by table.
#include "api/rules.h"

#include <gtest/gtest.h>

#include "api/client.h"

namespace api {
namespace {

TEST(Target, DatabaseAndSignInPathsOfTheApiOriginOnly) {
  struct Row {
    const char* api;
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
      {"https://203.0.113.5", false},
      {"null", false},
      {"", false},
      {"file:///etc", false},
  };
  for (const auto& r : rows) EXPECT_EQ(local_page(r.origin), r.local) << r.origin;
}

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
      {"http://203.0.113.5/", true},
      {"http://[::1]/", false},
      {"http://[2001:db8::1]/", true},
      {"http://[::ffff:10.0.0.1]/", false},
      {"http://ombrel/", true},
      {"http://0x7f.1/", false},  // the parser reads it as 127.0.0.1
  };
  for (const auto& r : rows) {
    auto url = base::Url::parse(r.url);
    ASSERT_TRUE(url) << r.url;
    EXPECT_EQ(public_target(*url), r.ok) << r.url;
  }
}

TEST(NotPublic, EveryRangeAtItsEdges) {
  const char* inside[] = {
      "0.0.0.0",
      "0.255.255.255",
      "10.0.0.1",
      "10.255.255.255",
      "100.64.0.0",
      "100.127.255.255",
      "127.0.0.1",
      "127.255.255.255",
      "169.254.0.1",
      "169.254.255.255",
      "172.16.0.0",
      "172.31.255.255",
      "192.0.0.0",
      "192.0.0.8",
      "192.0.0.255",
      "192.168.0.0",
      "192.168.255.255",
      "198.18.0.0",
      "198.19.0.1",
      "198.19.255.255",
      "224.0.0.1",
      "240.0.0.1",
      "255.255.255.255",
      "::",
      "::1",
      "::8.8.8.8",
      "::ffff:10.0.0.1",
      "::ffff:127.0.0.1",
      "64:ff9b::a00:1",
      "64:ff9b::7f00:1",
      "fe80::1",
      "febf:ffff::1",
      "fc00::1",
      "fdff::1",
      "ff02::1",
      "ff00::",
  };
  const char* outside[] = {
      "1.1.1.1",     "9.255.255.255",   "11.0.0.0",         "100.63.255.255",
      "100.128.0.0", "126.255.255.255", "128.0.0.0",        "169.253.255.255",
      "169.255.0.0", "172.15.0.1",      "172.32.0.1",       "192.0.1.1",
      "192.0.2.1",   "192.167.255.255", "192.169.0.0",      "198.17.0.1",
      "198.20.0.1",  "198.51.100.1",    "203.0.113.9",      "223.255.255.255",
      "2001:db8::1", "::ffff:8.8.8.8",  "64:ff9b::808:808", "64:ff9b:1::a00:1",
      "fec0::1",     "fe7f::1",         "fbff::1",          "2606:4700::1111",
      "::1:0:0:1",
  };
  for (const char* a : inside) {
    auto ip = parse_ip(a);
    ASSERT_TRUE(ip) << a;
    EXPECT_TRUE(not_public(*ip)) << a;
  }
  for (const char* a : outside) {
    auto ip = parse_ip(a);
    ASSERT_TRUE(ip) << a;
    EXPECT_FALSE(not_public(*ip)) << a;
  }
  EXPECT_EQ(ip_text(*parse_ip("[::1]")), "[::1]");
  EXPECT_EQ(ip_text(*parse_ip("10.0.0.1")), "10.0.0.1");
  EXPECT_FALSE(parse_ip("db.example"));
}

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

TEST(Headers, DroppedNamesFieldRulesAndTheAppsOrigin) {
  const std::string o = "https://ombrel.example";
  const Pairs app = {{"origin", o}, {"referer", o + "/"}};
  auto with_app = [&](Pairs p) {
    p.insert(p.end(), app.begin(), app.end());
    return p;
  };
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
      EXPECT_FALSE(got) << r.in[0].first;
    }
  }
  for (const char* name : {"host", "Upgrade", "trailer", "Connection", "keep-alive",
                           "content-length", "transfer-encoding", "Accept-Encoding", "expect", "TE",
                           "origin", "referer", "cookie", "Proxy-Authorization"}) {
    auto got = headers({{name, "v"}}, o);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, app) << name;
  }
  EXPECT_FALSE(headers({}, "https://a\n.example"));
  EXPECT_TRUE(headers(Pairs(kMaxHeaders - 2, {"x", "1"}), o));
  EXPECT_FALSE(headers(Pairs(kMaxHeaders - 1, {"x", "1"}), o));
}

TEST(Bodies, TextOrBase64AndReasonPhrases) {
  EXPECT_EQ(body_of(""), std::pair(std::string(), false));
  EXPECT_EQ(body_of("h\xc3\xa9llo"), std::pair(std::string("h\xc3\xa9llo"), false));
  EXPECT_EQ(body_of("\x89PNG\r\n\x1a\n"), std::pair(std::string("iVBORw0KGgo="), true));
  EXPECT_EQ(body_of("\xff"), std::pair(std::string("/w=="), true));
  const std::pair<const char*, const char*> vectors[] = {
      {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : vectors) EXPECT_EQ(base64(in), out);

  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(302), "Found");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(299), "");

  EXPECT_EQ(grouped({{"Set-Cookie", "a"}, {"X", "1"}, {"set-cookie", "b"}, {"Bad", "\xff"}}),
            (Pairs{{"set-cookie", "a"}, {"set-cookie", "b"}, {"x", "1"}, {"bad", "\xef\xbf\xbd"}}));
}

TEST(Ask, ObjectOrArrayStrictly) {
  using json = nlohmann::json;
  const Ask full{7, "https://db.example/rest/v1/x", "GET", {{"a", "1"}}, "hi"};
  EXPECT_EQ(json::parse(R"({"id":7,"url":"https://db.example/rest/v1/x","method":"GET",
                            "headers":[["a","1"]],"body":"hi","other":1})")
                .get<Ask>(),
            full);
  EXPECT_EQ(json::parse(R"([7,"https://db.example/rest/v1/x","GET",[["a","1"]],"hi"])").get<Ask>(),
            full);
  EXPECT_EQ(json::parse(R"({"id":1,"url":"u","method":"GET","body":null})").get<Ask>(),
            (Ask{1, "u", "GET", {}, std::nullopt}));
  EXPECT_EQ(json::parse(R"([18446744073709551615,"u","GET"])").get<Ask>().id,
            18446744073709551615u);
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

  const json answer = Answer{302, "Found", "u", {{"location", "/x"}}, "", false};
  EXPECT_EQ(answer, json::parse(R"({"status":302,"statusText":"Found","url":"u",
                                    "headers":[["location","/x"]],"body":"","base64":false})"));
}

TEST(PublicOnly, OnePrivateAddressRefusesTheName) {
  PublicOnly only([](const std::string& host) -> base::Result<std::vector<Ip>> {
    if (host == "gone.example") return base::fail("Name or service not known");
    std::vector<Ip> out;
    if (host == "pub.example") out = {*parse_ip("203.0.113.1"), *parse_ip("2001:db8::1")};
    if (host == "loop.example") out = {*parse_ip("127.0.0.1")};
    if (host == "mixed.example") out = {*parse_ip("8.8.8.8"), *parse_ip("10.0.0.1")};
    if (host == "mapped.example") out = {*parse_ip("::ffff:192.168.1.1")};
    return out;
  });
  auto pub = only("pub.example");
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->size(), 2u);
  EXPECT_EQ(only("loop.example").error(), kPointsInside);
  EXPECT_EQ(only("mixed.example").error(), kPointsInside);
  EXPECT_EQ(only("mapped.example").error(), kPointsInside);
  EXPECT_EQ(only("none.example").error(), kNoAddress);
  EXPECT_EQ(only("gone.example").error(), "Name or service not known");
}

TEST(Limits, SettingsWithDefaults) {
  EXPECT_EQ(limits_from(nullptr, nullptr, nullptr), Limits{});
  EXPECT_EQ(limits_from("5", "100", "2"), (Limits{std::chrono::seconds(5), 100, 2}));
  EXPECT_EQ(limits_from("x", "-1", ""), Limits{});
  EXPECT_EQ(refused("why"), "refused: why");
  EXPECT_EQ(failed("why"), "failed: why");
}

}  // namespace
}  // namespace api
