// The guards by table, for callers as the framework describes them.
#include "bridge/guards.h"

#include <gtest/gtest.h>

#include "account/hosted.h"
#include "bridge/committed.h"
#include "bridge/tests/servers.h"
#include "ombrels/tests/temp_app.h"

namespace bridge {
namespace {

using desktop_main::Caller;
using ombrels_test::TempApp;

const std::string kOwn = "app://localhost/index.html";

// A value is written with "= " in front, so a returned origin can't be mistaken for an error text
// in the tables.
std::string outcome(const base::Result<std::string>& r) { return r ? "= " + *r : r.error(); }
std::string outcome(const base::Status& r) { return r ? "pass" : r.error(); }

// page_origin answers the origin a call comes from. It weighs the window label, the url against
// the known servers, and the origin recorded in `committed` for the view.
TEST(PageOrigin, DecisionTable) {
  TempApp t;
  t.app->set_origin(kChosen);
  t.hold(kHeld);
  t.hold("http://127.0.0.1:8080");  // twice: the first of the known servers answers
  // Sets the origin on record for one view label, which the last two rows and the checks after the
  // loop depend on.
  auto record = [&](const std::string& label, const std::string& origin) {
    t.app->committed.with([&](auto& map) { map[label] = origin; });
  };
  record("v-leaving", "https://b.example");
  record("v-opaque", "null");
  struct Row {
    const char* window;
    std::string view;
    std::string url;
    std::string result;
  };
  // The first four rows use a url on the chosen server, so the label alone refuses them; "page-"
  // needs digits after it, as in "page-12". A held server's page is heard in main and page windows
  // but not in meters. A different port or scheme makes a different origin, and a longer host that
  // merely begins with the chosen one doesn't match.
  const Row rows[] = {
      {"update", "update", kChosen + "/x", kNotOurWindow},
      {"card-term", "card-term", kChosen + "/x", kNotOurWindow},
      {"page-", "page-", kChosen + "/x", kNotOurWindow},
      {"page-1a", "page-1a", kChosen + "/x", kNotOurWindow},
      {"main", "main", kChosen + "/notes?x=1", "= " + kChosen},
      {"door", "door", kChosen + "/", "= " + kChosen},
      {"meters", "meters", kChosen + "/meters", "= " + kChosen},
      {"page-12", "page-12", kChosen + "/", "= " + kChosen},
      {"main", "main", kHeld + "/x", "= " + kHeld},
      {"page-3", "page-3", kHeld + "/x", "= " + kHeld},
      {"meters", "meters", kHeld + "/x", kNotOurPage},
      {"main", "main", "https://a.example.evil.example/", kNotOurPage},
      {"main", "main", "https://a.example:444/", kNotOurPage},
      {"main", "main", "http://a.example/", kNotOurPage},
      {"main", "main", kOwn, kNotOurPage},
      {"main", "main", "", kUnreadable},
      {"main", "v-leaving", kChosen + "/", kLeaving},
      {"main", "v-opaque", kChosen + "/", kLeaving},
  };
  for (const auto& r : rows)
    EXPECT_EQ(outcome(page_origin(Caller{r.window, r.view, r.url}, *t.app)), r.result)
        << r.window << " " << r.url;
  // The same call passes once the record agrees with the url, and also when the view has no
  // record, so a missing entry is no refusal.
  record("v-leaving", kChosen);
  EXPECT_EQ(outcome(page_origin(Caller{"main", "v-leaving", kChosen + "/"}, *t.app)), "= " + kChosen);
  t.app->committed.with([&](auto& map) { map.erase("v-opaque"); });
  EXPECT_EQ(outcome(page_origin(Caller{"main", "v-opaque", kChosen + "/"}, *t.app)), "= " + kChosen);
}

// Without a chosen server even a held server's page is refused with kNoServer. The update window
// still gets kNotOurWindow, which shows that the label is judged first.
TEST(PageOrigin, NoChosenServer) {
  TempApp t;
  t.hold(kHeld);
  EXPECT_EQ(outcome(page_origin(Caller{"main", "main", kHeld + "/"}, *t.app)), kNoServer);
  EXPECT_EQ(outcome(page_origin(Caller{"update", "update", kHeld + "/"}, *t.app)), kNotOurWindow);
}

TEST(Guards, ScreensEitherServerAndKeeper) {
  TempApp t;
  t.app->set_origin(kChosen);
  t.hold(kHeld);
  struct Row {
    const char* window;
    const char* view;
    std::string url;
    std::string screens, either, server, keeper;
  };
  // Each row gives one caller's answer from from_screens, either, from_server and page_keeper, in
  // that order. The update window's own page passes `either` but not from_screens, and a view
  // label that differs from its window fails both. The chosen server has no keeper in this test,
  // hence kNoKeeper, while the held one has.
  const Row rows[] = {
      {"main", "main", kOwn, "pass", "pass", kNotOurPage, kNotOurPage},
      {"update", "update", "app://localhost/update.html", kOnlyScreens, "pass", kNotOurWindow,
       kNotOurWindow},
      {"main", "card-term", kOwn, kOnlyScreens, kOnlyScreens, kNotOurPage, kNotOurPage},
      {"update", "main", kOwn, kOnlyScreens, kOnlyScreens, kNotOurWindow, kNotOurWindow},
      {"meters", "meters", kOwn, kOnlyScreens, kOnlyScreens, kNotOurPage, kNotOurPage},
      {"main", "main", kChosen + "/", kOnlyScreens, "pass", "pass", kNoKeeper},
      {"main", "main", kHeld + "/", kOnlyScreens, "pass", "pass", "pass"},
      {"page-1", "page-1", "https://b.example/", kOnlyScreens, kOnlyScreens, kNotOurPage,
       kNotOurPage},
      {"main", "main", "", kUnreadable, kUnreadable, kUnreadable, kUnreadable},
  };
  for (const auto& r : rows) {
    Caller c{r.window, r.view, r.url};
    auto keeper = page_keeper(c, *t.app);
    EXPECT_EQ(outcome(from_screens(c)), r.screens) << r.window << "/" << r.view << " " << r.url;
    EXPECT_EQ(outcome(either(c, *t.app)), r.either) << r.window << "/" << r.view << " " << r.url;
    EXPECT_EQ(outcome(from_server(c, *t.app)), r.server) << r.window << " " << r.url;
    // A successful result holds a keeper rather than text, so only its presence is compared.
    EXPECT_EQ(keeper ? "pass" : keeper.error(), r.keeper) << r.window << " " << r.url;
  }
}

TEST(FromHosted, OnlyTheAccountServicesPageInTheMainWindow) {
  TempApp t;
  const std::string hosted = account::hosted_origin();
  const std::string refusal = "Only " + account::maker_domain() + "' own page may say this.";
  EXPECT_EQ(account::maker_domain(), hosted.substr(hosted.find('.') + 1));
  t.app->set_origin(kChosen);
  // Not known yet: the page is not heard at all.
  EXPECT_EQ(outcome(from_hosted(Caller{"main", "main", hosted + "/"}, *t.app)), kNotOurPage);
  // Holding the hosted origin makes it a known server, so the calls below get past the page check
  // and meet the rule on window and origin. The app's own page still fails the earlier check and
  // gets kNotOurPage instead of the refusal.
  t.hold(hosted);
  EXPECT_EQ(outcome(from_hosted(Caller{"main", "main", hosted + "/list"}, *t.app)), "pass");
  EXPECT_EQ(outcome(from_hosted(Caller{"door", "door", hosted + "/"}, *t.app)), refusal);
  EXPECT_EQ(outcome(from_hosted(Caller{"main", "main", kChosen + "/"}, *t.app)), refusal);
  EXPECT_EQ(outcome(from_hosted(Caller{"main", "main", kOwn}, *t.app)), kNotOurPage);
}

}  // namespace
}  // namespace bridge
