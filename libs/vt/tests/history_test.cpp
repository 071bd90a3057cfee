// The history's packed lines read back cell for cell as they stood on the
// screen: every kind of content, at the history's limit and its neighbours,
// through scrolling regions, growing screens, edits and reflow.
#include <gtest/gtest.h>

#include <random>

#include "screen_util.h"

namespace vt {
namespace {
using testing::size;

// What a reader sees of a cell: its text, style and width.
std::string look(const Terminal& t, const Cell& c) {
  const Style s = t.style(c);
  std::string out;
  for (char32_t cp : t.text(c)) out += std::to_string(uint32_t(cp)) + "+";
  const Hyperlink* link = t.hyperlink(s.link);
  return out + "/" + std::to_string(s.fg.bits()) + "/" + std::to_string(s.bg.bits()) + "/" +
         std::to_string(s.underline_colour.bits()) + "/" + std::to_string(s.attrs) + "/" +
         std::to_string(int(c.width())) + "/" + (link ? link->uri : "");
}

// Line `l` of `t` as a reader sees it, over `cols` columns, with its wrap.
std::string row_look(const Terminal& t, int l, uint16_t cols) {
  const Row& r = t.line(l);
  std::string out = r.wrapped() ? "w " : "- ";
  for (uint16_t x = 0; x < cols; ++x) out += look(t, r.at(x)) + " ";
  return out;
}

// Output of every kind the packed form tells apart: plain ASCII, Latin-1,
// colours and attributes, wide characters (some not fitting the last
// column), emoji, clusters, hyperlinks, underline colours, coloured blanks,
// and lines that wrap by themselves.
std::string mixed_output(unsigned seed, int pieces) {
  static const char* kPieces[] = {"plain ",
                                  "na\xc3\xafve ",
                                  "\xe4\xb8\xad\xe6\x96\x87",
                                  "\xf0\x9f\x98\x80",
                                  "e\xcc\x81",
                                  "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                  "\x1b[1;31m",
                                  "\x1b[38;2;1;2;3m",
                                  "\x1b[0m",
                                  "\x1b[7m",
                                  "\x1b[4:3m\x1b[58;5;9m",
                                  "\x1b]8;;http://a/b\x07link\x1b]8;;\x07",
                                  "\x1b[44m\x1b[K\x1b[0m",
                                  "\r\n",
                                  "\xc3\xbf\xc2\xa0",
                                  "abcdefghijklmnopqrstuvwxyz"};
  std::mt19937 rng(seed);
  std::string s = "\x1b[?2027h";
  for (int i = 0; i < pieces; ++i) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// A terminal tall enough never to scroll, fed the same, is the judge: its
// screen rows are what the other's history and screen must show.
void expect_same_lines(const Terminal& t, const Terminal& tall, const std::string& what) {
  const int total = int(t.history_size()) + t.rows();
  int tall_last = tall.cursor().row;
  const int first = tall_last - (t.cursor().row - -int(t.history_size()));
  ASSERT_GE(first, 0) << what;
  for (int l = -int(t.history_size()); l < t.rows(); ++l) {
    const int k = first + l + int(t.history_size());
    ASSERT_LT(k, tall.rows()) << what;
    EXPECT_EQ(row_look(t, l, t.columns()), row_look(tall, k, t.columns()))
        << what << ", line " << l << " of " << total;
  }
}

TEST(VtPackedHistory, LinesReadBackAsTheyStoodOnTheScreen) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string out = mixed_output(seed, 600);
    Terminal t(size(17, 5, 1000));
    Terminal tall(size(17, 1000, 0));
    t.feed(out);
    tall.feed(out);
    ASSERT_GT(t.history_size(), 20u);
    expect_same_lines(t, tall, "seed " + std::to_string(seed));
  }
}

TEST(VtPackedHistory, TheLimitAndItsNeighbours) {
  constexpr size_t kLimit = 50;
  for (size_t lines : {kLimit - 1, kLimit, kLimit + 1, 2 * kLimit + 1}) {
    Terminal t(size(12, 3, kLimit));
    for (size_t i = 1; i <= lines + 2; ++i)
      t.feed("\x1b[3" + std::to_string(i % 8) + "m\xe4\xb8\xad" + std::to_string(i) + "\r\n");
    // lines + 2 lines and the cursor's empty row: lines + 2 - 2 scrolled off.
    const size_t kept = std::min(lines, kLimit);
    ASSERT_EQ(t.history_size(), kept) << lines;
    EXPECT_EQ(t.line_text(-1), "\xe4\xb8\xad" + std::to_string(lines)) << lines;
    EXPECT_EQ(t.line_text(-int(kept)), "\xe4\xb8\xad" + std::to_string(lines - kept + 1)) << lines;
    const Row& newest = t.line(-1);
    EXPECT_EQ(newest[0].fg, Colour::indexed(uint8_t(lines % 8))) << lines;
    EXPECT_EQ(newest[0].width(), Width::Wide) << lines;
    EXPECT_EQ(newest[1].width(), Width::Spacer) << lines;
    EXPECT_EQ(t.line(0).size(), 12u) << "the screen rows stay whole";
  }
}

TEST(VtPackedHistory, ScrollingRegionsLeaveItAlone) {
  Terminal t(size(8, 4, 3));
  for (int i = 1; i <= 9; ++i) t.feed(std::to_string(i) + "\r\n");  // the ring has wrapped
  ASSERT_EQ(t.history_size(), 3u);
  // Regions off the top, reverse index and deleted lines move screen rows only.
  t.feed("\x1b[2;4r\x1b[4;1H\n\n\x1b[2;1H\x1bM\x1bM\x1b[2M\x1b[r\x1b[1;1H\x1b[L");
  EXPECT_EQ(t.history_size(), 3u);
  EXPECT_EQ(t.line_text(-3), "4");
  EXPECT_EQ(t.line_text(-1), "6");
  t.feed("\x1b[4;1Hy\n");
  EXPECT_EQ(t.line_text(-1), "");  // the row the inserted line left blank
  EXPECT_EQ(t.line_text(-3), "5");
}

TEST(VtPackedHistory, GrowingAndShrinkingTheScreenAfterTheRingWrapped) {
  Terminal t(size(10, 4, 5));
  for (int i = 1; i <= 20; ++i) t.feed("\r\n" + std::to_string(i));
  ASSERT_EQ(t.history_size(), 5u);
  t.resize(10, 7);  // pulls three lines back onto the screen
  EXPECT_EQ(t.history_size(), 2u);
  EXPECT_EQ(t.line_text(-1), "13");
  EXPECT_EQ(t.line_text(0), "14");
  // New lines go into the slots the pulled ones left, oldest first.
  for (int i = 21; i <= 24; ++i) t.feed("\r\n" + std::to_string(i));
  EXPECT_EQ(t.history_size(), 5u);
  for (int l = -5; l < 0; ++l) EXPECT_EQ(t.line_text(l), std::to_string(18 + l)) << l;
  t.resize(10, 3);
  t.resize(10, 4);
  EXPECT_EQ(t.line_text(-1), std::to_string(20));
}

TEST(VtPackedHistory, WideCharactersAtTheEdgeKeepTheirSpacers) {
  Terminal t(size(5, 2, 10));
  t.feed(
      "abcd\xe4\xb8\xad"
      "ef\r\n\r\n\r\n");  // 中 does not fit the last column
  ASSERT_EQ(t.history_size(), 3u);
  const Row& first = t.line(-3);
  EXPECT_TRUE(first.wrapped());
  EXPECT_EQ(first[4].width(), Width::LeadingSpacer);
  const Row& second = t.line(-2);
  EXPECT_EQ(second[0].width(), Width::Wide);
  EXPECT_EQ(second[1].width(), Width::Spacer);
  EXPECT_EQ(t.text(t.line(-2)[2]), U"e");
  EXPECT_EQ(t.text({-3, 0}, {-2, 4}),
            "abcd\xe4\xb8\xad"
            "ef");
  auto word = t.word_at({-2, 1}, U" ");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->first, (Point{-3, 0}));
  EXPECT_EQ(word->second, (Point{-2, 3}));
}

// Every logical line (rows a soft wrap joined), history first, each cell's
// look in turn, without the blank ends of the lines and the blank rows below.
std::vector<std::string> logical_lines(const Terminal& t) {
  std::vector<std::string> out;
  std::string line;
  size_t kept = 0;
  for (int l = -int(t.history_size()); l < t.rows(); ++l) {
    const Row& r = t.line(l);
    for (size_t x = 0; x < r.size(); ++x) {
      if (r[x].is_spacer()) continue;
      line += look(t, r[x]) + " ";
      if (!(r[x].empty() && look(t, r[x]) == look(t, Cell{}))) kept = line.size();
    }
    if (r.wrapped()) continue;
    out.push_back(line.substr(0, kept));
    line.clear();
    kept = 0;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(VtPackedHistory, ReflowKeepsPackedLinesWhole) {
  Terminal t(size(23, 6, 2000));
  t.feed(mixed_output(7, 400));
  ASSERT_GT(t.history_size(), 20u);
  const std::vector<std::string> lines = logical_lines(t);
  const size_t history = t.history_size();
  t.resize(9, 6);
  EXPECT_GT(t.history_size(), 2 * history);
  EXPECT_EQ(logical_lines(t), lines);
  t.resize(23, 6);
  EXPECT_EQ(t.history_size(), history);
  EXPECT_EQ(logical_lines(t), lines);
}

TEST(VtPackedHistory, EditsKeepTheRestOfTheLine) {
  Terminal t(size(8, 2, 10));
  t.feed(
      "\x1b[32mab\x1b[0m\xe4\xb8\xad"
      "cd\r\n\r\n\r\n");
  ASSERT_EQ(t.line_text(-2),
            "ab\xe4\xb8\xad"
            "cd");
  t.set_hyperlink({-2, 0}, "", "http://x");
  t.write_cell({-2, 3}, U'z', Style{});  // over the spacer: the wide character goes
  EXPECT_EQ(t.line_text(-2),
            "ab z"
            "cd");
  EXPECT_EQ(t.hyperlink(t.link(t.line(-2)[0]))->uri, "http://x");
  EXPECT_EQ(t.line(-2)[1].fg, Colour::indexed(2));
  EXPECT_EQ(t.link(t.line(-2)[1]), 0u);
}

}  // namespace
}  // namespace vt
