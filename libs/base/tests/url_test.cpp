// Web addresses are checked against Node's built-in URL, which the test runs
// to compute the expected answer for every case of the table below.
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Without a base the input is parsed alone. That differs from a base that is present but not
// valid, which makes the whole parse fail.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// A row holds no expected result, so a new case needs only its input and, if it is relative, a
// base. Some literals are split after a hex escape because the next letter is a hex digit: "\xbc"
// followed by "c" would otherwise be read as one longer escape.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Special schemes, case, default ports, trimming.
      {"http://example.com", {}},
      {"HTTPS://Example.COM:443/a/b?c=d#e", {}},
      {"https://example.com:8443", {}},
      {"http://example.com:80/", {}},
      {"http://example.com:0080/", {}},
      {"ws://h:80/x", {}},
      {"wss://h:443/x", {}},
      {"ftp://h:21/x", {}},
      {"ftp://h:22/x", {}},
      {"  \t http://a.b/\n c\r  ", {}},
      {"http://a.b:65535", {}},
      {"http://a.b:65536", {}},
      {"http://a.b:12x", {}},
      {"http://a.b:", {}},
      {"http://:80", {}},
      {"http://", {}},
      {"http:example.com/x", {}},
      {"http:/example.com/x", {}},
      {"http:\\\\example.com\\x\\y", {}},
      {"http://////example.com", {}},
      {"ht+t.p-1://h/p", {}},
      {"1http://h", {}},
      {"://x", {}},
      {"", {}},
      // Credentials.
      {"http://user:pa ss@h/", {}},
      {"http://us@er:p@h/", {}},
      {"http://user@/", {}},
      {"http://:@h/", {}},
      {"http://user:@h/", {}},
      {"http://%61:%62@h/", {}},
      // Paths: dots, encodings, backslashes.
      {"http://h/a/./b/../c", {}},
      {"http://h/a/%2e/b/%2E%2e/c/.", {}},
      {"http://h/a/b/..", {}},
      {"http://h/../../x", {}},
      {"http://h/a b\"<>`{}^|~", {}},
      {"http://h/\xc3\xa9t\xc3\xa9", {}},
      {"http://h/%zz%4", {}},
      {"http://h\\a\\b", {}},
      {"non-special://h\\a\\b", {}},
      {"non-special://h/a/../b", {}},
      // Queries and fragments.
      {"http://h/?a b'\"<>#f g`<>", {}},
      {"foo://h/?a b'\"<>", {}},
      {"http://h/?", {}},
      {"http://h/#", {}},
      {"http://h/?q#f#g", {}},
      {"http://h/?\xe2\x82\xac", {}},
      // Hosts: IPv4 forms.
      {"http://192.168.0.1/", {}},
      {"http://0x7f.1/", {}},
      {"http://0177.0.0.1/", {}},
      {"http://2130706433/", {}},
      {"http://127.0.0.1./", {}},
      {"http://1.2.3.4.5/", {}},
      {"http://256.0.0.1/", {}},
      {"http://1.256/", {}},
      {"http://1.2.3.09/", {}},
      {"http://4294967296/", {}},
      {"http://0x100000000/", {}},
      {"http://foo.0x/", {}},
      {"http://foo.09/", {}},
      {"http://1.2.3.4x/", {}},
      {"http://a.1x/", {}},
      {"http://%31%32%37.0.0.1/", {}},
      // Hosts: IPv6.
      {"http://[::1]:8080/", {}},
      {"http://[0:0:0:0:0:0:0:1]/", {}},
      {"http://[2001:DB8:0:0:1:0:0:1]/", {}},
      {"http://[1:0:0:2::3:0]/", {}},
      {"http://[::ffff:192.168.0.1]/", {}},
      {"http://[::127.0.0.1.]/", {}},
      {"http://[1::2::3]/", {}},
      {"http://[1:2:3:4:5:6:7:8:9]/", {}},
      {"http://[1:2:3:4:5:6:7]/", {}},
      {"http://[::1/", {}},
      {"http://[::1]x/", {}},
      {"http://[:1]/", {}},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", {}},
      {"http://[1::02.3.4.5]/", {}},
      // Hosts: domains, IDNA, forbidden characters.
      {"http://EXAMPLE.com./", {}},
      {"http://b\xc3\xbc"
       "cher.de/",
       {}},
      {"http://xn--bcher-kva.de/", {}},
      {"http://XN--BCHER-KVA.de/", {}},
      {"http://xn--a.com/", {}},
      {"https://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/", {}},
      {"http://fa\xc3\x9f.de/", {}},
      {"http://\xef\xbc\xa1\xef\xbc\xa2.com/", {}},
      {"http://a%20b/", {}},
      {"http://a%25b/", {}},
      {"http://a<b/", {}},
      {"http://a^b/", {}},
      {"http://a|b/", {}},
      {"http://-a-.com/", {}},
      {"http://a..b/", {}},
      {"http://%zz/", {}},
      {"http://a\xe3\x80\x82"
       "b/",
       {}},  // ideographic full stop
      {"http://x\xc2\xad"
       "y.com/",
       {}},  // soft hyphen, mapped away
      {"http://a\xe2\x80\x8d"
       "b/",
       {}},                              // zero-width joiner out of context
      {"http://\xe2\x84\xa1.com/", {}},  // TEL sign, mapped to letters
      {"http://\xef\xbb\xbf"
       "a.com/",
       {}},                                  // a byte-order mark inside the host
      {"http://\xf0\x9f\x98\x80.com/", {}},  // an emoji
      {"http://%e2%98%83/", {}},
      {"http://my-box/", {}},
      {"http://localhost:3000/", {}},
      {"http://a.ts.net/", {}},
      {"foo://EXAMPLE.com/", {}},
      {"foo://a b/", {}},
      {"foo://a%zz/", {}},
      {"foo://\xc3\xa9/", {}},
      {"foo://[::1]/", {}},
      {"foo://", {}},
      // File addresses.
      {"file:///etc/passwd", {}},
      {"file://localhost/etc", {}},
      {"file://host/share", {}},
      {"file:c:\\x\\y", {}},
      {"file:///C|/x", {}},
      {"file:/C|/..", {}},
      {"file://C:/x/../..", {}},
      {"FILE:x", {}},
      // Opaque paths and origins of other schemes.
      {"mailto:someone@example.com", {}},
      {"data:text/plain,a b\x01", {}},
      {"javascript:alert(1)", {}},
      {"about:blank", {}},
      {"blob:https://a.com:8443/uuid", {}},
      {"blob:ftp://a.com/uuid", {}},
      {"blob:bad", {}},
      {"web+x:/a/../b", {}},
      {"web+x://h/..//p", {}},
      {"sc:/.//p", {}},
      // Relative references.
      {"/x?y#z", {"http://a.com/b/c"}},
      {"x/../y", {"http://a.com/b/c"}},
      {"//other.org/p", {"https://a.com/b"}},
      {"\\\\other.org\\p", {"https://a.com/b"}},
      {"?q", {"http://a.com/b?old#f"}},
      {"#f", {"http://a.com/b?q"}},
      {"", {"http://a.com/b?q#f"}},
      {"http:rel", {"http://a.com/b/c"}},
      {"https:rel", {"http://a.com/b/c"}},
      {"#x", {"mailto:a@b"}},
      {"x", {"mailto:a@b"}},
      {"..", {"file:///C:/a/b"}},
      {"/d", {"file:///C:/a/b"}},
      {"//h/x", {"file:///a"}},
      {"x", {"file://h/a/b"}},
      {"?q", {"file:///a"}},
      {"/ombrel-app.json", {"https://a.com:8443"}},
      {"https://b.com/x", {"https://a.com"}},
      {"x", {"not a url"}},
      {"/p", {"sc://h/a"}},
      {"p", {"sc:/a/b"}},
  };
  return table;
}

// Runs node over `script` with the table given as a JSON file; the output is JSON.
json run_node(const std::string& script, const json& input) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("url_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto data = dir / "cases.json", code = dir / "check.js";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and
  // likewise for the script below. Both files are thus complete before node starts.
  std::ofstream(data) << input.dump();
  std::ofstream(code) << script;
  std::string cmd = "node " + code.string() + " " + data.string();
  // Only standard output comes through the pipe; what node prints on standard error stays out of
  // the JSON.
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (pipe && !std::feof(pipe)) {
    // A read may return fewer bytes than the buffer holds, so only the n bytes received are
    // appended.
    std::size_t n = std::fread(buf, 1, sizeof buf, pipe);
    out.append(buf, n);
  }
  // A pipe that did not open gets status -1 and so takes the same failure branch as a node that
  // exits with an error.
  int status = pipe ? ::pclose(pipe) : -1;
  // The directory goes before the status is looked at, so a failed run leaves no files behind
  // either.
  std::filesystem::remove_all(dir);
  if (status != 0) {
    // The fatal ASSERT macros need a function that returns void, so the failure is recorded here
    // and a null value goes back to the caller.
    ADD_FAILURE() << "node did not run (it is needed to check web addresses): " << cmd;
    return json();
  }
  return json::parse(out);
}

// The keys must match the script's list name for name, because the two objects are compared whole.
// Node gives the port as text, with "" for none, hence the conversion; the order of the keys does
// not matter.
json ours(const base::Url& u) {
  return {{"href", u.href()},         {"origin", u.origin()},
          {"protocol", u.protocol()}, {"username", u.username()},
          {"password", u.password()}, {"host", u.host()},
          {"hostname", u.hostname()}, {"port", u.port() ? std::to_string(*u.port()) : ""},
          {"pathname", u.pathname()}, {"search", u.search()},
          {"hash", u.hash()}};
}

TEST(Url, AgreesWithNodeOnEveryCase) {
  json input = json::array();
  // Each case becomes the array [input, base], which the script unpacks by position. A missing
  // base is sent as null, so it stays distinct from an empty string.
  for (const auto& c : cases()) input.push_back({c.input, c.base ? json(*c.base) : json()});
  // The data file is argv[2], after node itself and the script. An address that Node refuses
  // throws, and the script turns that into null in the same place, which keeps results and cases
  // lined up by index.
  json expected = run_node(R"(
const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const keys = ['href','origin','protocol','username','password','host','hostname','port','pathname','search','hash'];
const out = cases.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(keys.map(k => [k, u[k]]));
  } catch (e) { return null; }
});
process.stdout.write(JSON.stringify(out));
)",
                           input);
  // This also ends the test when node did not run: a null value has size 0, so the loop below
  // never indexes it.
  ASSERT_EQ(expected.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const auto& c = cases()[i];
    // The overload with a base parses the base first, so "x" against "not a url" must fail here
    // just as the constructor throws in Node.
    auto got = c.base ? base::Url::parse(c.input, *c.base) : base::Url::parse(c.input);
    // A refusal becomes null on our side too, so both parsers must refuse the same inputs as well
    // as agree on the parts of those they take.
    json mine = got ? ours(*got) : json();
    // The input is printed as JSON so that tabs, newlines and control characters show as escapes.
    EXPECT_EQ(mine, expected[i]) << "input: " << json(c.input).dump()
                                 << (c.base ? " base: " + *c.base : "")
                                 << (got ? "" : " our error: " + got.error());
  }
}

TEST(Url, FormEncodingAgreesWithNode) {
  // Among the edge cases, "a=1&&b" holds two pairs, ("a", "1") and ("b", ""), since the empty
  // piece is skipped. "a=b=c" splits at its first "=" into "a" and "b=c", and broken escapes such
  // as "%zz" test what decoding leaves alone.
  const std::vector<std::string> queries = {
      "a=1&b=2",          "a=1&&b", "=x&y=", "a+b=c+d", "a%20b=%zz%2",
      "%E2%82%AC=%e2%82", "a=b=c",  "&&",    "",        "x=%00&y=%FF",
  };
  // The first pair encodes as "a+b=c%26d". In the second value "*", "-", "." and "_" stay as they
  // are while "~", "!", "'", "(" and ")" are escaped, and the pair of empty strings still writes
  // its "=".
  const base::FormPairs pairs = {
      {"a b", "c&d"}, {"é", "~!'()*-._"}, {"=", "+%"}, {"", ""}, {"\n", "/?#"}};
  json input = {{"queries", queries}, {"pairs", pairs}};
  json expected = run_node(R"(
const t = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify({
  decoded: t.queries.map(q => [...new URLSearchParams(q)]),
  encoded: new URLSearchParams(t.pairs).toString(),
}));
)",
                           input);
  // Each query adds one entry, an empty array when it has no pairs, so that the entries stay in
  // step with Node's.
  json decoded = json::array();
  for (const auto& q : queries) decoded.push_back(base::form_decode(q));
  EXPECT_EQ(decoded, expected["decoded"]);
  EXPECT_EQ(base::form_encode(pairs), expected["encoded"].get<std::string>());
}

TEST(Url, HostKindsAndDefaultPorts) {
  struct Row {
    const char* input;
    base::HostKind kind;
    std::optional<std::uint16_t> port_or_default;
  };
  const Row rows[] = {
      {"https://a.b/", base::HostKind::Domain, 443},
      {"http://10.0.0.1:81/", base::HostKind::Ipv4, 81},
      {"http://[::1]/", base::HostKind::Ipv6, 80},
      {"file:///x", base::HostKind::Empty, std::nullopt},
      {"foo://h/", base::HostKind::Opaque, std::nullopt},
      {"mailto:x", base::HostKind::None, std::nullopt},
  };
  for (const auto& r : rows) {
    auto u = base::Url::parse(r.input);
    ASSERT_TRUE(u) << r.input;
    EXPECT_EQ(u->host_kind(), r.kind) << r.input;
    EXPECT_EQ(u->port_or_default(), r.port_or_default) << r.input;
  }
}

TEST(Url, ErrorsNameTheAddress) {
  auto u = base::Url::parse("http://a b/");
  ASSERT_FALSE(u);
  // The test looks for a part of the message because the reason, here a space in the host, follows
  // the quoted address.
  EXPECT_NE(u.error().find("\"http://a b/\" is not a valid web address"), std::string::npos)
      << u.error();
  // Bytes that are not UTF-8 read as U+FFFD, which is then percent-encoded.
  auto bad = base::Url::parse("http://h/\xff");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pathname(), "/%EF%BF%BD");
}

}  // namespace
