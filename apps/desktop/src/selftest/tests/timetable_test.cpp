// The driver's timetable and the probes' readings, by table, without a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/url.h"
#include "selftest/cycle.h"
#include "selftest/env.h"
#include "selftest/probes.h"
#include "selftest/report.h"
#include "selftest/waits.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A zero is a real length and stays 0; only text that is not a plain number, with at most one plus
// before it, gives 25. The last two rows sit on either side of the 64-bit limit:
// 18446744073709551615 is kept, and one more gives 25 instead of wrapping round to 0.
TEST(Timetable, TheRunLengthIsAnUnsignedNumberWithAnOptionalPlusElseTwentyFive) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {"+7", 7},
      {"-7", 25},
      {" 7", 25},
      {"7 ", 25},
      {"", 25},
      {std::nullopt, 25},
      {"0", 0},
      {"+", 25},
      {"++7", 25},
      {"7a", 25},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 25},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selftest::run_length(c.text), c.seconds) << c.text.value_or("(unset)");
}

// The event is due on cycles 1, 5, 9 and 13. Its payload is the number of cycles finished before
// it, n - 1, hence 0, 4, 8 and 12.
TEST(Timetable, TheEventGoesOutEveryFourthCycleWithTheCyclesBeforeIt) {
  std::vector<std::uint64_t> payloads;
  for (std::uint64_t n = 1; n <= 13; ++n)
    if (selftest::cycle_plan(n, std::nullopt, false).event) payloads.push_back(n - 1);
  EXPECT_EQ(payloads, (std::vector<std::uint64_t>{0, 4, 8, 12}));
}

// The recheck setting counts in steps of four cycles: 2 falls on cycle 8 and 10 on cycle 40, while
// 0, unset and UINT64_MAX match no cycle here. The window (8) and the meters (32) ignore both
// arguments, and the probe (40) depends on its flag alone.
TEST(Timetable, EachCycleBoundActionHasItsOneCycle) {
  struct Case {
    std::optional<std::uint64_t> recheck;
    bool probe;
    std::vector<std::uint64_t> rechecks, windows, meters, probes;
  };
  const Case cases[] = {
      {2, true, {8}, {8}, {32}, {40}},           {0, false, {}, {8}, {32}, {}},
      {std::nullopt, true, {}, {8}, {32}, {40}}, {10, false, {40}, {8}, {32}, {}},
      {UINT64_MAX, false, {}, {8}, {32}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> rechecks, windows, meters, probes;
    // Running to 400, far past the last expected cycle, shows that an action does not repeat: a
    // second recheck at 16 would make the list {8, 16} and fail.
    for (std::uint64_t n = 1; n <= 400; ++n) {
      auto plan = selftest::cycle_plan(n, c.recheck, c.probe);
      if (plan.recheck) rechecks.push_back(n);
      if (plan.window) windows.push_back(n);
      if (plan.close_meters) meters.push_back(n);
      if (plan.probe) probes.push_back(n);
    }
    const auto what = c.recheck ? std::to_string(*c.recheck) : "unset";
    EXPECT_EQ(rechecks, c.rechecks) << what;
    EXPECT_EQ(windows, c.windows) << what;
    EXPECT_EQ(meters, c.meters) << what;
    EXPECT_EQ(probes, c.probes) << what;
  }
}

// Without the card terminal the loop ends once elapsed reaches seconds. With it, the loop waits
// for term_done, but at most 80 s past the length: 25 + 80 = 105 ends, 104 does not. The two kept
// flags end a run early only when both are set.
TEST(Timetable, TheLoopEndsAtTheLengthOrWithTheCardTerminalWhenItIsDoneOrLate) {
  using selftest::Progress;
  struct Case {
    Progress p;
    bool ends;
  };
  const Case cases[] = {
      {{.elapsed = 24, .seconds = 25}, false},
      {{.elapsed = 25, .seconds = 25}, true},
      {{.elapsed = 0, .seconds = 0}, true},
      {{.elapsed = 0, .seconds = 0, .term = true}, false},
      {{.elapsed = 30, .seconds = 25, .term = true, .term_done = true}, true},
      {{.elapsed = 104, .seconds = 25, .term = true}, false},
      {{.elapsed = 105, .seconds = 25, .term = true}, true},
      {{.elapsed = 3, .seconds = 25, .kept_stop = true}, false},
      {{.elapsed = 3, .seconds = 25, .kept_after_close = true}, false},
      {{.elapsed = 3, .seconds = 25, .kept_stop = true, .kept_after_close = true}, true},
      {{.elapsed = 5, .seconds = UINT64_MAX, .term = true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selftest::loop_ends(c.p), c.ends)
        << c.p.elapsed << "s of " << c.p.seconds << (c.p.term ? " with the card terminal" : "");
}

// 720.0 equals 720 and a third element is ignored, but the order counts, and numbers held as
// strings or under the object keys "0" and "1" do not pass.
TEST(Probes, PairComparesTheFirstTwoNumbersAsDoubles) {
  struct Case {
    json value;
    bool is;
  };
  const Case cases[] = {
      {json::array({720, 320}), true},       {json::array({720.0, 320}), true},
      {json::array({720, 320, 1}), true},    {json::array({720}), false},
      {json{{"0", 720}, {"1", 320}}, false}, {json::array({"720", 320}), false},
      {json::array({320, 720}), false},      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(selftest::pair(c.value, 720, 320), c.is) << c.value;
}

TEST(Probes, ACountFileHoldsOneUnsignedNumberAmongWhiteSpace) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/ombrel-count-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  struct Case {
    std::string text;
    std::optional<std::uint64_t> count;
  };
  // The literals are split after \xBF and \xFF because a hex escape takes every hex digit that
  // follows; unsplit, the "12" would become part of the escape. A leading UTF-8 byte order mark is
  // accepted, a stray 0xFF is not.
  const Case cases[] = {
      {"  12\n", 12},
      {"+12", 12},
      {"\xEF\xBB\xBF"
       "12\r\n",
       12},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"\xFF"
       "12",
       std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_count opens it.
    std::ofstream(dir / "count", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(selftest::read_count(dir / "count"), c.count) << c.text;
  }
  EXPECT_EQ(selftest::read_count(dir / "missing"), std::nullopt);
  fs::remove_all(dir);
}

TEST(Probes, TheKeptKeyIsTheTerminalPagesControlShiftShortcut) {
  EXPECT_EQ(selftest::kept_key("t"),
            "window.dispatchEvent(new KeyboardEvent(\"keydown\", {key: \"t\", metaKey: false, "
            "ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true}))");
}

TEST(Waits, AButtonsTextIsOneScriptStringWhateverItHolds) {
  EXPECT_EQ(selftest::press_script("Try again"),
            "[...document.querySelectorAll('main.page button')].find((b) => "
            "b.textContent.includes(\"Try again\"))?.click()");
  // The raw string is the text as the script must hold it: inner quotes and the backslash are
  // escaped, so they cannot end the string passed to includes().
  EXPECT_NE(
      selftest::press_script("a \"quoted\" \\ one").find(R"(includes("a \"quoted\" \\ one"))"),
      std::string::npos);
}

TEST(Waits, TheSlowAddressReachesTheDeepLinkAsOneServerValue) {
  // Left unencoded, "&" would start a second pair, "#" would cut the query short and "+" would
  // decode to a space. Each address must come back whole as a single pair.
  for (std::string address :
       {"http://127.0.0.1:9", "http://slow.example/a b&c=d#e", "https://x.example/?q=1+2"}) {
    const std::string link = selftest::open_link_to(address);
    ASSERT_TRUE(link.starts_with("ombrel://open?server=")) << link;
    auto parsed = base::Url::parse(link);
    // ASSERT leaves the test at once, which matters because the lines below dereference parsed and
    // its query.
    ASSERT_TRUE(parsed) << link;
    ASSERT_TRUE(parsed->query()) << link;
    EXPECT_EQ(base::form_decode(*parsed->query()), (base::FormPairs{{"server", address}})) << link;
  }
}

TEST(Report, TheLogKeepsTheKeeperFollowAndFrontLinesInOrder) {
  char tmpl[] = "/tmp/ombrel-log-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  // The marker may stand inside a line, as in "a keeper: one". The carriage return, the unmarked
  // line and the final newline are all absent from the result.
  std::ofstream(dir / "log", std::ios::binary)
      << "a keeper: one\r\nnothing here\nfollow: two\nfront: three\n";
  EXPECT_EQ(selftest::keeper_lines(dir / "log"), "a keeper: one\nfollow: two\nfront: three");
  // 0xFF never occurs in UTF-8; a log holding it gives the same empty text as a missing log.
  std::ofstream(dir / "bad", std::ios::binary) << "keeper: \xFF\n";
  EXPECT_EQ(selftest::keeper_lines(dir / "bad"), "");
  EXPECT_EQ(selftest::keeper_lines(dir / "missing"), "");
  EXPECT_EQ(selftest::folder_names(dir / "missing"), json::array());
  fs::remove_all(dir);
}

TEST(Report, TheLastEntryOfAKeyWinsAndEveryObjectIsWrittenSortedWithTwoSpaces) {
  // "b" is entered twice, so the object must hold 2 and not 1.
  selftest::Entries entries = {{"b", 1}, {"a", json::object()}, {"b", 2}};
  json report = {{"term", selftest::entries_object(entries)},
                 {"list", json::array()},
                 {"Zed", {{"y", 1}, {"x", json::array({1})}}}};
  // Keys sort by byte value, which puts "Zed" before "list", and empty arrays and objects stay on
  // one line.
  EXPECT_EQ(selftest::indented(report),
            "{\n"
            "  \"Zed\": {\n"
            "    \"x\": [\n"
            "      1\n"
            "    ],\n"
            "    \"y\": 1\n"
            "  },\n"
            "  \"list\": [],\n"
            "  \"term\": {\n"
            "    \"a\": {},\n"
            "    \"b\": 2\n"
            "  }\n"
            "}");
}

}  // namespace
