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

// The limit is the deepest nesting taken, for arrays and objects alike.
TEST(Json, TakesNestingUpToTheLimitAndNoDeeper) {
  auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  auto objects = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "{\"a\":";
    return text + "1" + std::string(n, '}');
  };
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {arrays(base::kMaxJsonDepth - 1), true},   {arrays(base::kMaxJsonDepth), true},
      {arrays(base::kMaxJsonDepth + 1), false},  {objects(base::kMaxJsonDepth), true},
      {objects(base::kMaxJsonDepth + 1), false},
  };
  for (const auto& c : cases) {
    auto json = base::parse_json(c.text, "x");
    auto ordered = base::parse_ordered_json(c.text, "x");
    EXPECT_EQ(bool(json), c.taken) << c.text.size();
    EXPECT_EQ(bool(ordered), c.taken) << c.text.size();
    if (!c.taken) {
      EXPECT_EQ(json.error(), "x nests deeper than 512 levels.");
    }
  }
  EXPECT_TRUE(base::parse_json(arrays(20), "x", 20));
  EXPECT_FALSE(base::parse_json(arrays(21), "x", 20));
}

// Nothing may follow the value, a NUL byte included: a reader that stopped at
// the NUL would take the first of two documents as the whole.
TEST(Json, RefusesAnythingAfterTheValue) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"{\"a\":1}\0{\"b\":2}"s, "{\"a\":1}\0"s, "1 \0"s, "[]\0 "s, "\"a\" \"b\""s, "{} {}"s}) {
    auto r = base::parse_json(text, "x");
    EXPECT_FALSE(r) << base::compact(*r);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("x is not valid JSON: ")) << r.error();
    }
  }
}

// Many small objects side by side take time in proportion to their number:
// 100,000 of them (300 KB) take a moment, where rescanning each parent after
// every object took minutes.
TEST(Json, ManySmallObjectsParseInOnePass) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += i ? ",{}" : "{}";
  text += "]";
  auto r = base::parse_json(text, "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 100000u);
  auto ordered = base::parse_ordered_json(R"({"k":[)" + text.substr(1) + "}", "x");
  ASSERT_TRUE(ordered) << ordered.error();
  EXPECT_EQ((*ordered)["k"].size(), 100000u);
}

TEST(Json, OrderedParseKeepsKeyOrder) {
  auto r = base::parse_ordered_json(R"({"b":1,"a":2})", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(base::compact(*r), R"({"b":1,"a":2})");
}

}  // namespace
