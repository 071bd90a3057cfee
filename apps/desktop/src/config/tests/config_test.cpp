// The configuration record and the start-up construction of the context.
#include "config/config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "config/context.h"

namespace {

TEST(Config, RecordHoldsTheAppsIdentityPolicyAndPlugins) {
  const auto& r = config::record();
  EXPECT_EQ(r.product_name, "Ombrel");
  EXPECT_EQ(r.main_binary_name, "ombrel-desktop");
  auto facts = config::package_facts();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->name, "Ombrel");
  // Has to change with the app's version, as does the text "0.1.28" in the context test below.
  EXPECT_EQ(facts->version, (config::Version{0, 1, 28, "", ""}));
  EXPECT_EQ(facts->crate_name, "ombrel-desktop");
  EXPECT_EQ(r.security.csp,
            "default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self' ws: wss:");
  EXPECT_EQ(r.frontend_dist, "../dist/screens");
  EXPECT_EQ(r.side_programs.size(), 3u);
  EXPECT_EQ(r.icons.front(), "icons/32x32.png");
  // Comparing the dumped text checks the order of the keys as well as their values, so reordering
  // the updater's settings in record() fails here.
  EXPECT_EQ(r.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["ombrel"]}},"updater":{"dangerousInsecureTransportProtocol":true,)"
            R"("endpoints":[],"pubkey":"","requireSignedVersion":true,"windows":{"installMode":"passive"}}})");
}

TEST(Config, VersionsParseAsSemanticVersions) {
  EXPECT_EQ(*config::parse_version("1.2.3-rc.1+b.5"), (config::Version{1, 2, 3, "rc.1", "b.5"}));
  // The cases break different rules: "1.2.3-" and "1.2.3+" leave an empty part after the sign,
  // "1..3" has an empty minor number, and "1.2.3-01" has a leading zero in a numeric identifier.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "1.2.3.4"})
    EXPECT_FALSE(config::parse_version(bad)) << bad;
}

TEST(Config, DefaultIconIsADarkRoundedSquare) {
  auto px = config::default_window_icon();
  ASSERT_EQ(px.size(), 4096u);
  int clear = 0;
  // Starts at 3 and steps by 4 to visit only the alpha bytes.
  for (std::size_t i = 3; i < px.size(); i += 4) clear += px[i] == 0;
  EXPECT_EQ(clear, 24);
  std::size_t near_edge = (1 * 32 + 16) * 4;  // a pixel of the background
  EXPECT_EQ(std::vector<int>(px.begin() + near_edge, px.begin() + near_edge + 4), (std::vector<int>{27, 27, 27, 255}));
}

// Has no page to give, which is enough here because build_context() only passes the page files on.
struct NoPages : framework::assets::Assets {
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes; }
  framework::assets::CspHashes hashes;
};

TEST(Context, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = config::create_context_or_exit([&]() -> base::Result<framework::Context> {
    pthread_attr_t attr;
    // Asks for the running thread's actual attributes, so the size measured is the one the thread
    // really got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return config::build_context(std::make_shared<NoPages>());
  });
  EXPECT_GE(stack, config::kContextStackBytes);
  EXPECT_EQ(context.package.name, "Ombrel");
  EXPECT_EQ(context.package.version, "0.1.28");
  // This count and the next come from the grants module and change when its manifests or built-in
  // grants do.
  EXPECT_EQ(context.manifests.size(), 16u);
  EXPECT_EQ(context.resolved.allowed.size(), 105u);
  EXPECT_EQ(context.plugins.at("deep-link")["desktop"]["schemes"][0], "ombrel");
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
}

TEST(ContextDeathTest, FailureEndsTheProgramWithStatus101) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(config::create_context_or_exit([]() -> base::Result<framework::Context> { return base::fail("bad pattern"); }),
              ::testing::ExitedWithCode(101), "The application context failed during its creation: bad pattern");
}

}  // namespace
