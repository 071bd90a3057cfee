// The kept-terminal report: its keys, and nulls for what cannot be learned.
#include <gtest/gtest.h>

#include "kept/report.h"
#include "support.h"

namespace {

using namespace kept_test;

// Takes kept::report twice from one app, first with nothing recorded and then with two owners and
// one attached view, and compares the JSON field by field. Shell 5 has a RecordingHost to answer
// for it and shell 6 has none, so the second report puts a live entry beside one whose details are
// all null.
class Report : public KeptTest {};

TEST_F(Report, EmptyThenAShellAliveAndOneWhoseHostIsGone) {
  auto r = kept::report(*app);
  EXPECT_EQ(r["owners"], json::object());
  EXPECT_EQ(r["layouts"], json::object());
  EXPECT_EQ(r["folders"], json::object());
  EXPECT_EQ(r["left"], json::object());
  EXPECT_EQ(r["drawer"], json({{"full", false}, {"open", false}}));
  EXPECT_EQ(r["attached"], json::array());
  EXPECT_EQ(r["shells"], json::array());
  EXPECT_EQ(r["view"], nullptr);
  EXPECT_EQ(r["dir"], keeper.string());
  EXPECT_EQ(r["available"], nullptr);
  EXPECT_EQ(r["host"], keeper_host().string());
  // The whole key list is compared, so a key added to the report or dropped from it fails here.
  std::vector<std::string> keys;
  for (const auto& [k, _] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"attached", "available", "dir", "drawer", "folders", "host", "layouts",
                                            "left", "owners", "shells", "view"}));

  // The hello's cwd, pid, shell_pid and viewers come back in the entry for shell 5, with shell_pid
  // renamed to shellPid.
  RecordingHost alive(keeper, 5, {{"t", "hello"}, {"proto", 1}, {"cwd", "/w"}, {"pid", 11}, {"shell_pid", 12}, {"viewers", 0}});
  own(5, "drawer");
  own(6, "card https://one.test web#1");
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 5, page).contains("ok"));
  r = kept::report(*app);
  EXPECT_EQ(r["owners"], json({{"5", "drawer"}, {"6", "card https://one.test web#1"}}));
  EXPECT_EQ(r["attached"], json::parse(R"([{"id":5,"sent":0,"view":"drawer-term"}])"));
  EXPECT_EQ(r["shells"], json::parse(R"([{"cwd":"/w","id":5,"pid":11,"shellPid":12,"viewers":0},
                                         {"cwd":null,"id":6,"pid":null,"shellPid":null,"viewers":null}])"));
  EXPECT_EQ(r["view"], nullptr);
}

}  // namespace
