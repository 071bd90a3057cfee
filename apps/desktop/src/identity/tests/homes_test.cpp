/*
 * Pins down how home_for and slug turn a server's origin into a folder name beside the first home.
 * The rows cover ports, IPv6 hosts, non-ASCII letters, odd first homes and length limits.
 */
#include "identity/homes.h"

#include <gtest/gtest.h>

namespace identity {
namespace {

TEST(HomeFor, PutsEachServerBesideTheFirstHome) {
  struct Row {
    const char* first;
    const char* origin;
    const char* home;
  };
  // A trailing slash on the first home makes no difference, and a byte that is not UTF-8 comes out
  // as U+FFFD. The `b\xc3\xbc` literal is split because the hex escape would otherwise swallow the
  // `c` that follows.
  const Row rows[] = {
      {"/home/u/.ombrel", "https://Box.Example:8443", "/home/u/.ombrel-box.example-8443"},
      {"/home/u/.ombrel/", "http://a.com", "/home/u/.ombrel-a.com"},
      {"/srv/data", "http://[::1]:3000", "/srv/data-1--3000"},
      {"/srv/data",
       "https://b\xc3\xbc"
       "cher.de",
       "/srv/data-b-cher.de"},
      {"/", "http://a.com", "/.ombrel-a.com"},
      {"", "http://a.com", ".ombrel-a.com"},
      {"/h/x\xff", "http://a.com", "/h/x\xEF\xBF\xBD-a.com"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(home_for(r.first, r.origin), std::filesystem::path(r.home))
        << r.first << " " << r.origin;
}

TEST(Slug, ByTable) {
  struct Row {
    std::string origin;
    std::string slug;
  };
  // Each character outside the kept set becomes one hyphen and the ends are trimmed: `[::1]:9000`
  // turns into `---1--9000`, then `1--9000`. Cutting to 80 comes before trimming, so 79 letters
  // plus `-b` lose the `b` and then the hyphen.
  const Row rows[] = {
      {"http://127.0.0.1:8080", "127.0.0.1-8080"},
      {"http://[::1]:9000", "1--9000"},
      {"http://\xc3\x9cn\xc3\xaf:80", "n--80"},
      {"https://Box.Example", "box.example"},
      {"https://a.example://b", "a.example"},
      {"http://---", ""},
      {"http://" + std::string(79, 'a') + "-b", std::string(79, 'a')},
  };
  for (const auto& r : rows) EXPECT_EQ(slug(r.origin), r.slug) << r.origin;
  // A slug of only hyphens leaves the home's name and one hyphen.
  EXPECT_EQ(home_for("/u/.ombrel", "http://---"), std::filesystem::path("/u/.ombrel-"));
}

TEST(Slug, IsShortAndTrimmed) {
  EXPECT_EQ(slug("https://--a_b--"), "a-b");
  EXPECT_EQ(slug("no-scheme.example"), "no-scheme.example");
  EXPECT_EQ(slug("http://" + std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(slug("http://" + std::string(79, 'x') + ":1"), std::string(79, 'x'));
  EXPECT_EQ(slug("http://:::"), "");
}

}  // namespace
}  // namespace identity
