// App links found in plain screen text, and the JSON of an engine's link.
#include <gtest/gtest.h>

#include "term_links/plain.h"

namespace {

using nlohmann::json;

json link(const std::string& url, int row, int x0, int x1) {
  return {{"url", url}, {"row", row}, {"x0", x0}, {"x1", x1}};
}

TEST(PlainAppLink, FindsTheLinkUnderThePointer) {
  const std::string app = "ombrel://open/web%2342";
  const int w = static_cast<int>(app.size());
  struct Case {
    std::string screen;
    int row, col;
    json want;
  } cases[] = {
      // A link that ends with a full stop, after "see ".
      {"see " + app + ".", 0, 4, link(app, 0, 4, 4 + w)},
      {"see " + app + ".", 0, 4 + w - 1, link(app, 0, 4, 4 + w)},
      {"see " + app + ".", 0, 4 + w, nullptr},  // the full stop: col == x1
      {"see " + app + ".", 0, 1, nullptr},      // on "see"
      // Joined to a word before it: no link.
      {"x" + app, 0, 3, nullptr},
      {"7" + app, 0, 3, nullptr},
      {"_" + app, 0, 3, nullptr},
      {"-" + app, 0, 3, nullptr},
      {"é" + app, 0, 3, nullptr},
      // Capitals are found and kept.
      {"OMBREL://Open/X", 0, 0, link("OMBREL://Open/X", 0, 0, 15)},
      {"Ombrel-Dev://a", 0, 13, link("Ombrel-Dev://a", 0, 0, 14)},
      // Inside parentheses, and before the other stops.
      {"(ombrel://a/b)", 0, 5, link("ombrel://a/b", 0, 1, 13)},
      {"ombrel://a<b", 0, 0, link("ombrel://a", 0, 0, 10)},
      {"ombrel://a\"b", 0, 0, link("ombrel://a", 0, 0, 10)},
      {"ombrel://a\xe3\x80\x80z", 0, 0, link("ombrel://a", 0, 0, 10)},  // ideographic space
      {"ombrel://a?!,;:'", 0, 2, link("ombrel://a", 0, 0, 10)},
      // Nothing after the scheme: no link.
      {"ombrel:// x", 0, 2, nullptr},
      {"ombrel://... ombrel://b", 0, 2, nullptr},
      {"ombrel://... ombrel://b", 0, 14, link("ombrel://b", 0, 13, 23)},
      // Wide characters before the link move it by two cells each.
      {"漢字 ombrel://a", 0, 5, link("ombrel://a", 0, 5, 15)},
      {"漢字 ombrel://a", 0, 4, nullptr},
      // Rows: the second line, an empty last line, a row past the end.
      {"top\nombrel://b", 1, 0, link("ombrel://b", 1, 0, 10)},
      {"ombrel://a\n", 1, 0, nullptr},
      {"ombrel://a", 1, 0, nullptr},
      // The second link of a line.
      {"ombrel://a ombrel://b", 0, 12, link("ombrel://b", 0, 11, 21)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(term_links::plain_app_link(c.screen, c.row, c.col), c.want)
        << c.screen << " at " << c.row << "," << c.col;
}

TEST(LinkJson, PassesTheFourMembersOnly) {
  EXPECT_EQ(term_links::link_json(std::nullopt), json());
  vsl_term::engine::Link l{.url = "https://a.example/", .row = 3, .x0 = 2, .x1 = 20, .osc8 = true};
  EXPECT_EQ(term_links::link_json(l), link("https://a.example/", 3, 2, 20));
}

}  // namespace
