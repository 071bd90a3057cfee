// Both engines find a link, a web address or one of the app's own, over its
// soft-wrapped rows: from any of its rows the link is the whole of it, with
// that row's span of it; a row that ended without wrapping ends every link on
// it; a link running on past what is read is no link at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "term/ghostty.h"
#include "term/grid.h"
#include "term/links.h"

namespace vsl_term {
namespace {

using engine::Link;

struct Ask {
  std::uint16_t col, row;
  std::optional<Link> want;
};

struct Case {
  const char* name;
  std::string output;  // fed to a 20 x 6 screen
  std::vector<Ask> asks;
};

const std::string kLong = "https://example.com/" + std::string(3000, 'a');

const Case kCases[] = {
    {"wraps once",
     "see https://127.0.0.1:8080/x/y ok",
     {{4, 0, Link{"https://127.0.0.1:8080/x/y", 0, 4, 20, false}},
      {19, 0, Link{"https://127.0.0.1:8080/x/y", 0, 4, 20, false}},
      {0, 1, Link{"https://127.0.0.1:8080/x/y", 1, 0, 10, false}},
      {9, 1, Link{"https://127.0.0.1:8080/x/y", 1, 0, 10, false}},
      {11, 1, std::nullopt},
      {2, 0, std::nullopt}}},
    {"wraps twice",
     "https://example.com/0123456789abcdefghij0123456789.",
     {{0, 0, Link{"https://example.com/0123456789abcdefghij0123456789", 0, 0, 20, false}},
      {5, 1, Link{"https://example.com/0123456789abcdefghij0123456789", 1, 0, 20, false}},
      {9, 2, Link{"https://example.com/0123456789abcdefghij0123456789", 2, 0, 10, false}},
      {10, 2, std::nullopt}}},
    // A full row and then a line end: no wrap, so two links or none.
    {"ends where the row ends",
     "https://a.example/bb\r\nhttps://b.example/c\r\nhttps://c.example/dd\r\n/more",
     {{3, 0, Link{"https://a.example/bb", 0, 0, 20, false}},
      {3, 1, Link{"https://b.example/c", 1, 0, 19, false}},
      {19, 2, Link{"https://c.example/dd", 2, 0, 20, false}},
      {1, 3, std::nullopt}}},
    // The cell a wrapped row holds free for a wide character joins the rows.
    {"a wide character wraps inside it",
     "ab https://e.com/xy\xe3\x81\x82z y",
     {{3, 0, Link{"https://e.com/xy\xe3\x81\x82z", 0, 3, 20, false}},
      {2, 1, Link{"https://e.com/xy\xe3\x81\x82z", 1, 0, 3, false}}}},
    // The rows above the view's first are read from the history.
    {"starts in the history",
     "https://example.com/0123456789abcdef\r\n1\r\n2\r\n3\r\n4\r\n5",
     {{0, 0, Link{"https://example.com/0123456789abcdef", 0, 0, 16, false}}}},
    // Far longer than anything read on each side: no cut part of it.
    {"longer than is read",
     "https://example.com/" + std::string(2 * links::kReach, 'a') + " x",
     {{0, 0, std::nullopt}, {0, 5, std::nullopt}}},
    {"long but within reach", kLong + " x", {{0, 4, Link{kLong, 4, 0, 20, false}}}},
    {"an app link wraps",
     "go OMBREL://open/web%2342/abc, then",
     {{3, 0, Link{"OMBREL://open/web%2342/abc", 0, 3, 20, false}},
      {8, 1, Link{"OMBREL://open/web%2342/abc", 1, 0, 9, false}},
      {9, 1, std::nullopt}}},
    // The app's scheme joined to the word that ends the row above is none.
    {"an app link after a word across the wrap",
     "xxxxxxxxxxxxxxxxxxxxombrel://a",
     {{2, 1, std::nullopt}}},
    {"an app link inside a web address",
     "https://a.example/?to=ombrel://x/y",
     {{5, 1, Link{"https://a.example/?to=ombrel://x/y", 1, 0, 14, false}}}},
    {"an app link longer than is read",
     "ombrel://open/" + std::string(2 * links::kReach, 'a') + " x",
     {{0, 0, std::nullopt}, {0, 5, std::nullopt}}},
};

std::vector<std::unique_ptr<engine::Engine>> both(base::ManualClock& clock) {
  std::vector<std::unique_ptr<engine::Engine>> out;
  out.push_back(std::make_unique<engine::Grid>(20, 6, 2 * links::kReach, clock));
  out.push_back(std::make_unique<ghostty::Ghostty>(20, 6, 2 * links::kReach, clock));
  return out;
}

TEST(EngineLinks, AWrappedAddressIsWholeOrNothing) {
  base::ManualClock clock;
  for (const Case& c : kCases) {
    int n = 0;
    for (auto& e : both(clock)) {
      SCOPED_TRACE(testing::Message() << c.name << (n++ ? " (library back end)" : " (desktop)"));
      std::vector<engine::EngineEvent> events;
      e->feed(c.output, events);
      for (const Ask& a : c.asks) {
        SCOPED_TRACE(testing::Message() << "at " << a.col << "," << a.row);
        auto got = e->link_at(a.col, a.row);
        EXPECT_EQ(got.has_value(), a.want.has_value()) << (got ? got->url : "") << "\n"
                                                       << e->screen_text();
        if (got && a.want) {
          EXPECT_EQ(*got, *a.want) << got->url << " " << got->x0 << ".." << got->x1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vsl_term
