/*
 * Checks the environment variables prepared for helpers: `first_env` for the first server,
 * `other_env` for the others by their index, and the port range that `port_base` gives each index.
 * Whole environments are compared where possible, so an extra, missing or reordered variable fails
 * too.
 */
#include "ombrels/env.h"

#include <gtest/gtest.h>

#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

using ombrels_test::TempApp;

// "<absent>" tells a variable that is not set from one set to an empty text.
std::string value(const helper::Env& env, const std::string& name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return "<absent>";
}

// With no other server listed the first helper gets no extra variables; one listed server is
// enough to add both.
TEST(FirstEnv, NothingUntilAnotherServerIsListed) {
  TempApp t;
  EXPECT_TRUE(first_env(*t.app).empty());
  t.app->prefs().edit([](prefs::Prefs& p) { p.others.push_back({"https://b.example", "B"}); });
  helper::Env expected{{"OMBREL_COMPUTER", (t.root / "data" / "computer").string()},
                       {"OMBREL_OWN_SESSIONS", "here"}};
  EXPECT_EQ(first_env(*t.app), expected);
}

TEST(OtherEnv, ByIndex) {
  TempApp t;
  t.app->set_origin("https://a.example");
  struct Row {
    std::uint32_t index;
    const char* nice;
    const char* port;
  };
  // Past index 28 a helper's block of 600 ports would pass 65535: the blocks
  // that fit are taken again in turn.
  const Row rows[] = {{0, "2", "47800"},      {1, "3", "48400"},  {2, "4", "49000"},
                      {14, "16", "56200"},    {15, "17", "56800"}, {20, "17", "59800"},
                      {28, "17", "64600"},    {29, "17", "47800"}, {30, "17", "48400"},
                      {4294967295u, "17", "56800"}};
  for (const auto& r : rows) {
    // The nice value is index + 2, held at 17 from index 15 on. The port is 47800 + 600 × (index
    // mod 29): index 14 gives 56200, and 29 starts again at 47800. The largest index leaves 15,
    // hence 56800, and its nice value must not wrap around.
    auto env = other_env(*t.app, r.index, "https://b.example:8443", false);
    helper::Env expected{
        {"OMBREL_HOME", (t.root / ".ombrel-b.example-8443").string()},
        {"OMBREL_COMPUTER", (t.root / "data" / "computer").string()},
        {"OMBREL_AGENT_NICE", r.nice},
        {"OMBREL_PORT_BASE", r.port},
        {"OMBREL_OWN_SESSIONS", "elsewhere"},
    };
    EXPECT_EQ(env, expected) << r.index;
  }
  // The counter is 64 bits wide because a 32-bit one could never exceed the bound and the loop
  // would not end. The stride samples the whole range.
  for (std::uint64_t index = 0; index <= 0xFFFFFFFFu; index += 99991) {
    auto base = port_base(static_cast<std::uint32_t>(index));
    EXPECT_GE(base, 1u);
    EXPECT_LE(base + 599, 65535u) << index;
  }
}

// Before the app has an origin, even this server's sessions are "elsewhere". OMBREL_REAL_HOME
// comes last, and only when the final argument is true.
TEST(OtherEnv, OwnSessionsAndTheRealHome) {
  TempApp t;
  EXPECT_EQ(value(other_env(*t.app, 0, "https://a.example", false), "OMBREL_OWN_SESSIONS"),
            "elsewhere");
  t.app->set_origin("https://a.example");
  auto env = other_env(*t.app, 0, "https://a.example", true);
  EXPECT_EQ(value(env, "OMBREL_OWN_SESSIONS"), "here");
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"OMBREL_REAL_HOME", "1"}));
  EXPECT_EQ(value(other_env(*t.app, 0, "https://a.example", false), "OMBREL_REAL_HOME"),
            "<absent>");
}

}  // namespace
}  // namespace ombrels
