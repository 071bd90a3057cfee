// Build stamps: what each reading gives for the shapes that occur, and the
// malformed ones around them.
#include "stamp/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace stamp {
namespace {

using std::nullopt;

// One stamp and what the three readers should give for it. The expectations are independent: a
// stamp can lose its commit and keep its date and count.
struct Reading {
  std::string stamp;
  std::optional<std::string> commit;
  std::optional<std::string> date;
  std::optional<std::uint64_t> count;
};

// The count is read from the text before the first space, so damaged parentheses leave 28 intact.
// The tab row is the reverse: its first space follows the date's comma, so the third number would
// be "28", a tab and "(2026-12-08,", which is refused, while commit and date still read.
TEST(BuildStamp, ReadsCommitDateAndCount) {
  const Reading table[] = {
      {"0.1.28", nullopt, nullopt, 28},
      {"0.1.28 (2026-12-08, dbfdf6a)", "dbfdf6a", "2026-12-08", 28},
      {"0.1.28 (dbfdf6a, 2026-12-08)", "dbfdf6a", "2026-12-08", 28},
      {"0.1.28 (2026-12-08, DBFDF6A)", nullopt, "2026-12-08", 28},
      {"0.1.28 (2026-12-08, dbfdf6a123456)", nullopt, "2026-12-08", 28},   // 13 characters
      {"0.1.28 (2026-12-08, dbfdf6a12345)", "dbfdf6a", "2026-12-08", 28},  // 12
      {"0.1.28 (2026-12-08, dbfdf6a1)", "dbfdf6a", "2026-12-08", 28},      // 8
      {"0.1.28 (2026-12-08, dbfdf6a) ", nullopt, nullopt, 28},
      {"0.1.28 (2026-12-08, dbfdf6a)\n", nullopt, nullopt, 28},
      {"0.1.28 (2026-12-08) (dbfdf6a)", "dbfdf6a", nullopt, 28},
      {"0.1.28 (abc1234) (2026-12-08)", nullopt, "2026-12-08", 28},
      {"0.1.28 (2026-13-45)", nullopt, "2026-13-45", 28},
      {"0.1.28 (26-1-2)", nullopt, nullopt, 28},
      {"0.1.28 (2026-12-08,dbfdf6a)", nullopt, nullopt, 28},         // one piece
      {"0.1.28 (2026-12-08,  dbfdf6a)", nullopt, "2026-12-08", 28},  // " dbfdf6a"
      {"0.1.28 ()", nullopt, nullopt, 28},
      {"0.1.28 (", nullopt, nullopt, 28},
      {"0.1.28 (, dbfdf6a)", "dbfdf6a", nullopt, 28},
      {"1.2.3", nullopt, nullopt, 3},
      {"+1.+2.+3 (2026-12-08)", nullopt, "2026-12-08", 3},
      {"1.2", nullopt, nullopt, nullopt},
      {"1.2.3.4", nullopt, nullopt, nullopt},
      {"1..3", nullopt, nullopt, nullopt},
      {" 1.2.3", nullopt, nullopt, nullopt},
      {"1.2.3-beta", nullopt, nullopt, nullopt},
      {"1.2.-3", nullopt, nullopt, nullopt},
      {"1.2.+", nullopt, nullopt, nullopt},
      {"1.2.++3", nullopt, nullopt, nullopt},
      {"1.2.18446744073709551615", nullopt, nullopt, UINT64_MAX},
      {"1.2.18446744073709551616", nullopt, nullopt, nullopt},
      {"1.99999999999999999999.3", nullopt, nullopt, nullopt},
      {"0.1.28\t(2026-12-08, dbfdf6a)", "dbfdf6a", "2026-12-08", nullopt},
      {"", nullopt, nullopt, nullopt},
  };
  for (const auto& r : table) {
    // Names the row in a failure, since all rows share the same three expectations.
    SCOPED_TRACE(r.stamp);
    EXPECT_EQ(commit_of(r.stamp), r.commit);
    EXPECT_EQ(date_of(r.stamp), r.date);
    EXPECT_EQ(count_of(r.stamp), r.count);
  }
}

// Two stamps compared in both directions. The two `older` columns are separate because both can be
// true, as for two builds of one date.
struct Pair {
  std::string first, second;
  bool same, first_older, second_older;
};

// In the first row both commits are cut to dbfdf6a, so the later date of the second stamp is never
// compared. In the last row only the second stamp has a date, so the first is older and the
// reverse is false.
TEST(BuildStamp, ComparesBuilds) {
  const Pair table[] = {
      // One commit under different versions and dates is one build.
      {"0.1.28 (2026-12-08, dbfdf6a)", "0.1.30 (dbfdf6a1234, 2027-01-01)", true, false, false},
      {"0.1.28", "0.1.28", true, false, false},
      {"0.1.28", "0.1.28 ", false, true, true},  // no commits, texts differ, both undated
      {"0.1.28 (2026-12-08, dbfdf6a)", "0.1.28 (2026-12-08)", false, true, true},
      {"0.1.28 (2026-12-08, aaaaaaa)", "0.1.28 (2026-12-08, bbbbbbb)", false, true, true},
      {"0.1.28 (2026-12-07, aaaaaaa)", "0.1.29 (2026-12-08, bbbbbbb)", false, true, false},
      {"0.1.28 (aaaaaaa)", "0.1.29 (2026-12-08, bbbbbbb)", false, true, false},
  };
  for (const auto& p : table) {
    SCOPED_TRACE(p.first + " | " + p.second);
    EXPECT_EQ(same_build(p.first, p.second), p.same);
    EXPECT_EQ(same_build(p.second, p.first), p.same);
    EXPECT_EQ(older(p.first, p.second), p.first_older);
    EXPECT_EQ(older(p.second, p.first), p.second_older);
  }
}

// Reads the app's own stamp back through the readers, without naming a date or commit, as those
// depend on how the build was configured.
TEST(BuildStamp, TheAppStampReadsLikeAnyOther) {
  std::string s = app_build("0.1.28");
  ASSERT_TRUE(s.starts_with("0.1.28 (")) << s;
  ASSERT_TRUE(s.ends_with(")")) << s;
  auto commit = commit_of(s);
  ASSERT_TRUE(commit) << s;
  // Holds only for a configured commit of exactly 7 characters: with 8, commit_of would return 7
  // and the ending would not match.
  EXPECT_TRUE(s.ends_with(", " + *commit + ")")) << s;
  EXPECT_TRUE(date_of(s)) << s;
  EXPECT_EQ(count_of(s), 28u);
  // The equal commits settle this in same_build; the date comparison alone would call equal dates
  // older.
  EXPECT_FALSE(older(s, s));
}

}  // namespace
}  // namespace stamp
