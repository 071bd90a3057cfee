// The small readings the terminal steps share: session numbers from reports
// and command lines, and a page's findings decoded from its answer.
#include <gtest/gtest.h>

#include "selftest/answer.h"
#include "selftest/ids.h"

namespace {

using nlohmann::json;

TEST(Reads, SessionNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {{"07", 7},          {"+3", 3},   {"4294967295", 4294967295u},
                        {"4294967296", {}}, {"-1", {}},  {"x", {}},
                        {"", {}},           {"+", {}},   {" 7", {}},
                        {"7 ", {}},         {"++7", {}}, {"0", 0}};
  for (const auto& c : cases) EXPECT_EQ(selftest::session_id(c.text), c.id) << c.text;
  EXPECT_EQ(selftest::owner_ids(json{{"9", "a"}, {"07", "b"}, {"-1", "c"}, {"+3", "d"}}),
            (std::vector<std::uint32_t>{3, 7, 9}));  // the object's own key order
  EXPECT_TRUE(selftest::owner_ids(json::array({"1"})).empty());
}

TEST(Reads, FindingsOfAnAnswer) {
  EXPECT_EQ(selftest::findings(R"("{\"a\":1}")"), json({{"a", 1}}));
  EXPECT_EQ(selftest::findings(R"("not json")"), json({{"raw", R"("not json")"}}));
  EXPECT_EQ(selftest::findings(R"({"a":1})"), json({{"raw", R"({"a":1})"}}));
  EXPECT_EQ(selftest::findings(std::nullopt), json({{"raw", nullptr}}));
}

}  // namespace
