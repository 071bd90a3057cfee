/*
 * Pins how addresses are reduced to origins, where the hosted origin comes from, which servers
 * wait to be collected and when the service is offered. The tests that need an app make a
 * temporary one and write the account straight into its preferences. They then call the functions
 * and read the outcome from the return value, the stored preferences or the log.
 */
#include "account/hosted.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ombrels/tests/temp_app.h"

namespace account {
namespace {

using ombrels_test::TempApp;

TEST(AddressOf, HttpsAnywhereHttpOnlyOnThisComputer) {
  struct Row {
    const char* address;
    std::optional<std::string> origin;
  };
  const Row rows[] = {
      {"https://Box.Example/some/path?q=1", "https://box.example"},
      {"https://box.example:443", "https://box.example"},
      {"localhost", "http://localhost"},
      {"box.example", std::nullopt},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"http://127.0.0.2", std::nullopt},
      {"http://box.example", std::nullopt},
      {"ftp://box.example", std::nullopt},
      {"https://user:pw@box.example", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(address_of(r.address), r.origin) << r.address;
}

// Each test runs in a process of its own, so the origin is first read here.
TEST(HostedOrigin, TheEnvironmentReplacesItInATestBuildOnly) {
  ::setenv("OMBREL_ACCOUNT_ORIGIN", "https://stand-in.example", 1);
  // The variable has to be set before this first call, since the choice is then kept for the rest
  // of the process.
  if (OMBREL_ACCOUNT_FROM_ENV)
    EXPECT_EQ(hosted_origin(), "https://stand-in.example");
  else
    EXPECT_NE(hosted_origin(), "https://stand-in.example");
  ::unsetenv("OMBREL_ACCOUNT_ORIGIN");
}

TEST(Remember, KeepsWhatTheAccountHasNotCollected) {
  TempApp t;
  t.app->prefs().edit([](prefs::Prefs& p) {
    p.account = Account{"me@example.com", {{"Listed", "https://listed.example"}}};
  });
  // Of these five calls one leaves an entry: the first server is already listed, the second is the
  // service itself, the third is not https, and the fifth has the same origin as the fourth.
  remember(*t.app, "https://listed.example/", "Listed");
  remember(*t.app, hosted_origin(), "The account");
  remember(*t.app, "http://box.example\nforged", "Box");
  remember(*t.app, "https://new.example/path", std::string(90, 'n'));
  remember(*t.app, "https://new.example", "Again");
  auto waiting = t.app->prefs().load().to_remember;
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], (Remembered{std::string(80, 'n'), "https://new.example"}));
  EXPECT_NE(t.log().find(" account: http://box.example\\nforged is not https: the account's list "
                         "cannot hold it\n"),
            std::string::npos)
      << t.log();
  // One entry waits already, so s0 to s48 fill the 49 free places and s49 to s59 are dropped.
  for (int i = 0; i < 60; ++i)
    remember(*t.app, "https://s" + std::to_string(i) + ".example", "S");
  waiting = t.app->prefs().load().to_remember;
  ASSERT_EQ(waiting.size(), kMaxWaiting);
  EXPECT_EQ(waiting.back().address, "https://s48.example");
}

TEST(OnListAndOffer, ByTheAccountAndTheKnownServers) {
  TempApp t;
  EXPECT_TRUE(offer_hosted(*t.app));
  EXPECT_FALSE(on_list(*t.app, "https://listed.example"));
  t.app->prefs().edit([](prefs::Prefs& p) {
    p.account = Account{"me@example.com", {{"Listed", "https://listed.example"}}};
  });
  EXPECT_TRUE(on_list(*t.app, "https://listed.example"));
  // on_list compares plain text, so a trailing slash is enough to miss.
  EXPECT_FALSE(on_list(*t.app, "https://listed.example/"));
  t.app->set_origin("https://a.example");
  EXPECT_TRUE(offer_hosted(*t.app));
  t.hold(hosted_origin());
  EXPECT_FALSE(offer_hosted(*t.app));
}

}  // namespace
}  // namespace account
