// The page build step and the serving of its table: a small page folder of
// the tests' own is embedded at build time, then looked up and served.
#include "embedded/embedded.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace embedded {
const TableData& test_pages();
}

namespace {

// Reads a page from the source tree, so the table is compared with the plain files. A file that
// cannot be opened reads as an empty string.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(std::getenv("OMBREL_SOURCE_DIR")) + "/apps/desktop/src/embedded/tests/page/" + name,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Recomputes the hash source independently of the build tool. The 32-byte digest becomes 44 base64
// characters and a terminating NUL, which fits the 64-byte buffer.
std::string sha256_source(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

const std::string kPolicy = "default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self' ws: wss:";
const char* const kOrigin = "app://localhost";

TEST(EmbeddedTable, HoldsEveryFileCompressedWithTheScriptsHashes) {
  embedded::Table table(embedded::test_pages());
  EXPECT_EQ(table.size(), 6u);
  for (const char* name : {"index.html", "term.html", "t-bbbb1111.js", "u-cccc2222.js", "t-aaaa0000.css", "f-dddd3333.ttf"})
    EXPECT_EQ(table.get(std::string("/") + name), source_file(name)) << name;
  // Keys carry a leading slash, so the bare file name misses.
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_FALSE(table.get("/missing.js"));
  const auto& hashes = table.csp_hashes();
  // One hash per ".js" file, in key order: "t-" sorts before "u-".
  ASSERT_EQ(hashes.global.size(), 2u);
  EXPECT_EQ(hashes.global[0].source, sha256_source(source_file("t-bbbb1111.js")));
  EXPECT_EQ(hashes.global[1].source, sha256_source(source_file("u-cccc2222.js")));
  // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
  EXPECT_EQ(hashes.global[0].source.size(), 53u);
  EXPECT_EQ(hashes.per_page.size(), 2u);
  // The page must be listed even with no inline hashes, since at() throws for an absent key.
  EXPECT_TRUE(hashes.per_page.at("/term.html").empty());
  const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  EXPECT_FALSE(embedded::decompress(garbage, sizeof garbage));
}

// Covers how an address becomes a key: query, fragment and trailing slash are dropped, "%74"
// decodes to "t", and "/term" finds "/term.html". Paths with no file, and an address of another
// origin, fall back to "/index.html".
TEST(EmbeddedTable, ServesAddressesWithTypesAndPolicy) {
  embedded::Table table(embedded::test_pages());
  struct Case {
    const char* url;
    const char* key;
    const char* mime;
  } cases[] = {
      {"app://localhost", "/index.html", "text/html"},
      {"app://localhost/", "/index.html", "text/html"},
      {"app://localhost/index.html", "/index.html", "text/html"},
      {"app://localhost/index.html/", "/index.html", "text/html"},
      {"app://localhost/index.html?x=1#y", "/index.html", "text/html"},
      {"app://localhost/term", "/term.html", "text/html"},
      {"app://localhost/%74erm.html", "/term.html", "text/html"},
      {"app://localhost/nothing.png", "/index.html", "text/html"},
      {"app://localhost/deep/path.js", "/index.html", "text/html"},
      {"app://localhost/t-bbbb1111.js", "/t-bbbb1111.js", "text/javascript"},
      {"app://localhost/t-aaaa0000.css", "/t-aaaa0000.css", "text/css"},
      {"app://localhost/f-dddd3333.ttf", "/f-dddd3333.ttf", "application/font-sfnt"},
      {"https://elsewhere.example/term.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = framework::assets::serve(table, c.url, kOrigin, kPolicy);
    ASSERT_TRUE(served) << c.url;
    EXPECT_EQ(served->key, c.key) << c.url;
    EXPECT_EQ(served->mime, c.mime) << c.url;
    // Only HTML answers carry a policy.
    EXPECT_EQ(served->csp.has_value(), std::string(c.key).ends_with(".html")) << c.url;
  }
  // kPolicy has no script-src, so one is appended with 'self' and both script hashes in table
  // order.
  auto term = framework::assets::serve(table, "app://localhost/term.html", kOrigin, kPolicy);
  EXPECT_EQ(*term->csp, kPolicy + "; script-src 'self' " + table.csp_hashes().global[0].source + " " +
                            table.csp_hashes().global[1].source);
}

TEST(PagePolicy, AddsNoncesAndKeepsOrMakesDirectives) {
  // The body is passed as a modifiable string because html_policy replaces the nonce placeholders
  // in place.
  std::string body = "<script nonce=\"__FRAMEWORK_SCRIPT_NONCE__\"></script><style nonce=\"__FRAMEWORK_STYLE_NONCE__\"></style>";
  std::string policy = framework::assets::html_policy(
      "default-src 'self'; script-src https://x.example; style-src 'self'", body,
      {{framework::assets::HashSource::Kind::Style, "'sha256-s'"}});
  EXPECT_EQ(body.find("__FRAMEWORK_"), std::string::npos);
  // Skips the 7 characters of the attribute name, equals sign and opening quote. The script tag
  // comes first in the body, so this is the script nonce.
  std::string script_nonce = body.substr(body.find("nonce=\"") + 7);
  script_nonce = script_nonce.substr(0, script_nonce.find('"'));
  // An existing script-src keeps its own source and gains 'self' and the nonce, while style-src
  // does not repeat the 'self' it has. The check stops where the style nonce, whose value is not
  // read, begins.
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src https://x.example 'self' 'nonce-" + script_nonce + "'; style-src 'self' 'nonce-"))
      << policy;
  EXPECT_TRUE(policy.ends_with(" 'sha256-s'")) << policy;
  std::string plain = "<p>";
  // With no placeholders and no hashes, the policy comes back unchanged.
  EXPECT_EQ(framework::assets::html_policy("default-src 'self'", plain, {}), "default-src 'self'");
}

}  // namespace
