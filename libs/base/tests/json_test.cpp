#include "base/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, WritesCompactAndPrettyForms) {
  nlohmann::ordered_json v = {{"zeta", 1}, {"alpha", {true, nullptr}}, {"s", "é\n"}};
  EXPECT_EQ(base::compact(v), R"({"zeta":1,"alpha":[true,null],"s":"é\n"})");
  EXPECT_EQ(base::pretty(v),
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null\n  ],\n  \"s\": \"é\\n\"\n}");
  EXPECT_EQ(base::pretty(nlohmann::json::object()), "{}");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::json v = std::string("a\xff" "b");
  EXPECT_EQ(base::compact(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, ParseErrorsNameTheInput) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{\"a\":", "prefs.json is not valid JSON: "},
      {"{} x", "prefs.json is not valid JSON: "},
      {"\"\xff\"", "prefs.json is not valid JSON: "},
      {std::string(600, '[') + std::string(600, ']'), "prefs.json nests deeper than 512 levels."},
  };
  for (const auto& c : cases) {
    auto r = base::parse_json(c.text, "prefs.json");
    ASSERT_FALSE(r) << c.text.substr(0, 20);
    EXPECT_EQ(r.error().substr(0, c.want.size()), c.want);
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
  }
}

TEST(Json, OrderedParseKeepsKeyOrder) {
  auto r = base::parse_ordered_json(R"({"b":1,"a":2})", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(base::compact(*r), R"({"b":1,"a":2})");
}

}  // namespace
