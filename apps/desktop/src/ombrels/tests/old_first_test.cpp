/*
 * Checks when a home's config.json still points to a server that the app no longer lists, and what
 * forgetting that server changes in the preferences. A server that is chosen or held does not
 * count as an old one.
 */
#include "ombrels/old_first.h"

#include <gtest/gtest.h>

#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

using ombrels_test::TempApp;

TEST(OldFirst, TheHomesOwnServerWhenNoLongerListed) {
  TempApp t;
  EXPECT_FALSE(old_first(*t.app));
  TempApp::write(t.root / ".ombrel" / "config.json", R"({"webUrl": "https://old.example/app"})");
  EXPECT_EQ(old_first(*t.app), "https://old.example");
  t.hold("https://old.example");
  EXPECT_FALSE(old_first(*t.app));
  TempApp u;
  TempApp::write(u.root / ".ombrel" / "config.json", R"({"webUrl": "https://a.example"})");
  u.app->set_origin("https://a.example");
  EXPECT_FALSE(old_first(*u.app));
}

TEST(ForgetOldFirst, DropsWhatIsKeptAndMarksTheHomeOnce) {
  prefs::Prefs p;
  p.seen_orgs["https://old.example"] = {{"o1", "Org"}};
  p.seen_orgs["https://b.example"] = {{"o2", "Other"}};
  p.to_remember = {{"Old", "https://old.example"}, {"B", "https://b.example"}};
  forget_old_first(p, "https://old.example", "/h/.ombrel");
  // The repeated call must change nothing more: the home may appear only once in to_forget, and
  // the other server's entries stay.
  forget_old_first(p, "https://old.example", "/h/.ombrel");
  EXPECT_EQ(p.seen_orgs.size(), 1u);
  EXPECT_EQ(p.to_remember, (std::vector<account::Remembered>{{"B", "https://b.example"}}));
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{"/h/.ombrel", false}}));
}

}  // namespace
}  // namespace ombrels
