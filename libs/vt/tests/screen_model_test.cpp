// The screen model: history, the view, resizing, tracked cell references,
// damage, grapheme clusters and wide cells, reading text back, and bounded
// handle tables.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "screen_util.h"

namespace vt {
namespace {
using testing::screen;
using testing::size;

std::string numbers(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? "\r\n" : "") + std::to_string(i);
  return s;
}

TEST(VtHistory, KeepsTheNewestLinesUpToItsSize) {
  Terminal t(size(10, 3, 5));
  t.feed(numbers(1, 12));
  EXPECT_EQ(screen(t), "10\n11\n12");
  EXPECT_EQ(t.history_size(), 5u);
  EXPECT_EQ(t.line_text(-1), "9");
  EXPECT_EQ(t.line_text(-5), "5");
  t.feed("\x1b[3J");
  EXPECT_EQ(t.history_size(), 0u);

  // Rows keep coloured blanks when they move into the history.
  t.feed("\r\n\x1b[41m\x1b[K\x1b[0mred\r\n\r\n\r\n");
  EXPECT_EQ(t.line_text(-1), "red");
  ASSERT_EQ(t.line(-1).size(), 10u);
  EXPECT_EQ(t.line(-1)[8].bg, Colour::indexed(1));

  Terminal none(size(10, 3, 0));
  none.feed(numbers(1, 12));
  EXPECT_EQ(none.history_size(), 0u);
  EXPECT_EQ(screen(none), "10\n11\n12");
}

// A history of 2^30 lines takes memory as lines arrive, not 4 GB up front:
// under a 1 GiB address-space limit the terminal is made and fills its first
// thousands of lines.
void fill_a_huge_history_under_a_small_limit() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 1u << 30;
  setrlimit(RLIMIT_AS, &limit);
  Terminal t(size(80, 24, size_t(1) << 30));
  for (int i = 0; i < 5000; ++i) t.feed("line " + std::to_string(i) + "\r\n");
  const bool kept = t.history_size() == 5000 - 23 && t.line_text(-1) == "line 4976" &&
                    t.line_text(-int(t.history_size())) == "line 0";
  std::exit(kept ? 0 : 1);
}

TEST(VtHistory, AHugeLimitIsNotTakenUpFront) {
  EXPECT_EXIT(fill_a_huge_history_under_a_small_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(VtHistory, OnlyFullScreenScrollsFeedIt) {
  Terminal t(size(10, 4));
  t.feed(numbers(1, 4) + "\x1b[2;4r\x1b[4;1H\n\n\x1b[r");  // a region away from the top
  EXPECT_EQ(t.history_size(), 0u);
  t.feed("\x1b[?1049h" + numbers(1, 9));
  EXPECT_EQ(t.history_size(), 0u) << "the alternate screen has none";
  t.feed("\x1b[?1049l\x1b[4;1H\n");
  EXPECT_EQ(t.history_size(), 1u);
  EXPECT_EQ(t.line_text(-1), "1");
}

TEST(VtView, ScrollsBackAndStaysOnItsLinesWhileOutputArrives) {
  Terminal t(size(10, 3, 100));
  t.feed(numbers(1, 10));
  t.scroll_view(2);
  EXPECT_EQ(t.view_offset(), 2u);
  EXPECT_EQ(t.line_text(0 - int(t.view_offset())), "6");
  t.feed("\r\n11\r\n12");
  EXPECT_EQ(t.view_offset(), 4u);
  EXPECT_EQ(t.line_text(0 - int(t.view_offset())), "6");
  t.scroll_view(1000);
  EXPECT_EQ(t.view_offset(), t.history_size());
  t.scroll_view_to_bottom();
  EXPECT_EQ(t.view_offset(), 0u);
}

TEST(VtResize, KeepsTheCursorRowAndPullsHistoryBack) {
  Terminal t(size(10, 5));
  t.feed(numbers(1, 8));  // 4..8 on screen, 1..3 in the history
  t.resize(10, 3);
  EXPECT_EQ(screen(t), "6\n7\n8");
  EXPECT_EQ(t.cursor().row, 2);
  EXPECT_EQ(t.history_size(), 5u);
  t.resize(6, 5);
  EXPECT_EQ(screen(t), "4\n5\n6\n7\n8") << "history lines come back into view";
  EXPECT_EQ(t.cursor().row, 4);
  EXPECT_EQ(t.columns(), 6);

  t.set_pull_history_on_grow(false);
  t.resize(6, 7);
  EXPECT_EQ(screen(t), "4\n5\n6\n7\n8");
  EXPECT_EQ(t.cursor().row, 4);
  t.resize(0, 0);
  EXPECT_EQ(t.columns(), 1);
  EXPECT_EQ(t.rows(), 1);
}

TEST(VtResize, NarrowingWrapsWideCharactersWhole) {
  Terminal t(size(6, 2));
  t.feed("ab中文");
  t.resize(5, 2);
  EXPECT_EQ(t.line_text(-1), "ab中");
  EXPECT_EQ(t.line(-1)[4].width(), Width::LeadingSpacer);
  EXPECT_TRUE(t.line(-1).wrapped());
  EXPECT_EQ(t.line_text(0), "文");
  t.resize(6, 2);
  EXPECT_EQ(t.line_text(0), "ab中文");
  EXPECT_EQ(t.history_size(), 0u);
}

TEST(VtTrackedCells, FollowContentThroughScrollingAndEditing) {
  Terminal t(size(10, 4, 3));
  t.feed("zero\r\none\r\ntwo\r\nthree");
  CellRef two = t.track({2, 1});
  CellRef one = t.track({1, 0});
  t.feed("\r\nfour");  // one line into the history
  EXPECT_EQ(t.point(two), (Point{1, 1}));
  EXPECT_EQ(t.point(one), (Point{0, 0}));
  t.feed("\x1b[1;1H\x1b[L");  // insert a line above: both move down
  EXPECT_EQ(t.point(two), (Point{2, 1}));
  t.feed("\x1b[3;1H\x1b[M");  // delete the tracked line
  EXPECT_EQ(t.point(two), std::nullopt);
  EXPECT_EQ(t.point(one), (Point{1, 0}));
  t.feed("\x1b[4;1H" + std::string(6, '\n'));  // scrolled through the whole history
  EXPECT_EQ(t.point(one), std::nullopt);
  t.untrack(one);
  t.untrack(one);  // twice is harmless

  CellRef top = t.track({0, 2});
  t.feed("\x1b[2;3r\x1b[3;1H\n\x1b[r");  // a region scroll below it leaves it alone
  EXPECT_EQ(t.point(top), (Point{0, 2}));
  t.feed("\x1b[?1049h");
  EXPECT_EQ(t.point(top), std::nullopt) << "a main-screen cell is not on the alternate screen";
  t.feed("\x1b[?1049l");
  EXPECT_EQ(t.point(top), (Point{0, 2}));
  t.feed(
      "\x1b"
      "c");  // a full reset invalidates, and new handles stay distinct
  EXPECT_EQ(t.point(top), std::nullopt);
  CellRef fresh = t.track({1, 1});
  EXPECT_NE(fresh, top);
  EXPECT_EQ(t.point(fresh), (Point{1, 1}));
}

TEST(VtDamage, ReportsChangedSpansPerRow) {
  Terminal t(size(20, 4));
  EXPECT_TRUE(t.damage_all());
  t.reset_damage();
  t.feed("\x1b[2;5Habc\x1b[4;10Hx\x1b[4;2Hy");
  EXPECT_FALSE(t.damage_all());
  EXPECT_TRUE(t.damage(0).empty());
  EXPECT_EQ(t.damage(1).x0, 4);
  EXPECT_EQ(t.damage(1).x1, 7);
  EXPECT_EQ(t.damage(3).x0, 1);
  EXPECT_EQ(t.damage(3).x1, 10);
  t.reset_damage();
  t.feed("\x1b[4;1H\n");
  EXPECT_TRUE(t.damage_all()) << "scrolling moves every row";
  t.reset_damage();
  t.feed("\x1b[1;1H\x1b[K");
  EXPECT_EQ(t.damage(0).x1, 20);
}

TEST(VtClusters, GraphemeModeJoinsWholeClusters) {
  Terminal t(size(12, 2));
  const std::string family =
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // man ZWJ woman
                                                                                   // ZWJ girl
  const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";  // regional indicators D E
  t.feed("\x1b[?2027h" + family + "x" + flag + "e\xcc\x81");
  const Row& r = t.line(0);
  EXPECT_EQ(t.text(r[0]).size(), 5u);
  EXPECT_EQ(r[0].width(), Width::Wide);
  EXPECT_EQ(r[1].width(), Width::Spacer);
  EXPECT_EQ(t.text(r[2]), U"x");
  EXPECT_EQ(t.text(r[3]), U"\U0001F1E9\U0001F1EA");
  EXPECT_EQ(r[3].width(), Width::Wide) << "a flag takes two columns";
  EXPECT_EQ(t.text(r[5]), U"e\u0301");
  EXPECT_EQ(t.line_text(0), family + "x" + flag + "e\xcc\x81");

  // Without grapheme mode only zero-width characters join.
  Terminal legacy(size(12, 2));
  legacy.feed(family);
  EXPECT_EQ(legacy.text(legacy.line(0)[0]), U"\U0001F468\u200D");
  EXPECT_EQ(legacy.text(legacy.line(0)[2]), U"\U0001F469\u200D");
}

TEST(VtClusters, EmojiPresentationWidensAndClustersAreBounded) {
  Terminal t(size(10, 2));
  t.feed("\x1b[?2027h\xe2\x9d\xa4\xef\xb8\x8fx");  // heart + VS16 becomes wide
  EXPECT_EQ(t.line(0)[0].width(), Width::Wide);
  EXPECT_EQ(t.text(t.line(0)[2]), U"x");
  std::string marks = "a";
  for (int i = 0; i < 100; ++i) marks += "\xcc\x81";
  t.feed("\r\n" + marks);
  EXPECT_EQ(t.text(t.line(1)[0]).size(), 64u);
  EXPECT_EQ(t.cursor().col, 1);
}

TEST(VtWideCells, HoldTheLastColumnFreeWhenTheyDoNotFit) {
  Terminal t(size(5, 3));
  t.feed("abcd中");
  EXPECT_EQ(t.line(0)[4].width(), Width::LeadingSpacer);
  EXPECT_TRUE(t.line(0).wrapped());
  EXPECT_EQ(t.line_text(0), "abcd");
  EXPECT_EQ(t.line_text(1), "中");
  EXPECT_EQ(t.text({0, 0}, {1, 4}), "abcd中");
}

// Inserting before or inside a wide character moves it whole or leaves it
// whole; the cells' widths always pair up, and the text reads as shown.
TEST(VtWideCells, InsertingNeverSplitsOne) {
  struct Case {
    const char* name;
    uint16_t cols;
    std::string feed;
    std::string want;
  };
  const Case cases[] = {
      {"ICH before a wide character moves it", 10, "ab中文\x1b[1;3H\x1b[@", "ab 中文"},
      {"ICH of two before it", 10, "ab中文\x1b[1;3H\x1b[2@", "ab  中文"},
      {"ICH inside one goes in after it", 10, "ab中文\x1b[1;4H\x1b[@", "ab中 文"},
      {"insert mode before one", 10, "ab中文\x1b[1;3H\x1b[4hx", "abx中文"},
      {"insert mode inside one", 10, "ab中文\x1b[1;4H\x1b[4hx", "ab中x文"},
      {"a wide character inserted before one", 10, "ab中文\x1b[1;3H\x1b[4h字", "ab字中文"},
      {"pushed against the edge it is dropped whole", 6, "abcd中\x1b[1;1H\x1b[@", " abcd"},
      {"pushed past the edge", 6, "abc中\x1b[1;1H\x1b[2@", "  abc"},
      {"inside one at the edge: no room after it", 6, "abcd中\x1b[1;6H\x1b[@", "abcd中"},
      {"a plain overwrite inside one still blanks its head", 10, "ab中文\x1b[1;4Hx", "ab x文"},
      {"inside one with margins", 10, "\x1b[?69h\x1b[1;8sab中文\x1b[1;4H\x1b[@", "ab中 文"},
  };
  for (const Case& c : cases) {
    Terminal t(size(c.cols, 2));
    t.feed(c.feed);
    EXPECT_EQ(t.line_text(0), c.want) << c.name;
    EXPECT_EQ(t.text({0, 0}, {0, uint16_t(c.cols - 1)}), c.want) << c.name;
    const auto& row = t.line(0);
    for (int x = 0; x < c.cols; ++x) {
      if (row[size_t(x)].width() == Width::Wide) {
        EXPECT_TRUE(x + 1 < c.cols && row[size_t(x) + 1].width() == Width::Spacer)
            << c.name << " " << x;
      }
      if (row[size_t(x)].width() == Width::Spacer) {
        EXPECT_TRUE(x > 0 && row[size_t(x) - 1].width() == Width::Wide) << c.name << " " << x;
      }
    }
  }
}

// Rows remember whether they may hold a wide character, so writers skip the
// check on rows that cannot: however one got into its row, writing over
// either half blanks the other.
TEST(VtWideCells, OverwritingHalfOfOneBlanksTheOtherWhereverItCameFrom) {
  struct Case {
    const char* name;
    std::string feed;  // leaves the cursor on row 0
    std::string want;
  };
  const Case cases[] = {
      {"written in a run", "ab中文\x1b[1;4Hx", "ab x文"},
      {"its head overwritten", "ab中文\x1b[1;3Hx", "abx 文"},
      {"alone, one code point at a time", "ab\xe4\xb8\xad\x1b[1;3Hxy", "abxy"},
      {"an ASCII run over both pairs", "ab中文\x1b[1;4Hxyz", "ab xyz"},
      {"wrapped onto the row", "\x1b[2;1Habcdefghi中\x1b[3;2Hx\x1b[1;1H", "\nabcdefghi\n x"},
      {"scrolled up into the row", "\x1b[2;1H中文\x1b[4;1H\n\x1b[1;2Hx", " x文"},
      {"moved down by an inserted line", "中文\x1b[1;1H\x1b[L\x1b[2;2Hx\x1b[1;1H", "\n x文"},
      {"moved up by a deleted line", "\x1b[2;1H中文\x1b[1;1H\x1b[M\x1b[1;2Hx", " x文"},
      {"moved by a scroll inside margins",
       "\x1b[?69h\x1b[1;6s\x1b[2;1H中文\x1b[1;1H\x1b[M\x1b[1;2Hx\x1b[?69l", " x文"},
      {"written by an erase's blank then a wide character", "ab\x1b[K中\x1b[1;4Hx", "ab x"},
  };
  for (const Case& c : cases) {
    Terminal t(size(10, 4));
    t.feed(c.feed);
    EXPECT_EQ(screen(t), c.want) << c.name;
    for (int y = 0; y < t.rows(); ++y) {
      const auto& row = t.line(y);
      for (int x = 0; x < t.columns(); ++x) {
        if (row[size_t(x)].width() == Width::Wide) {
          EXPECT_TRUE(x + 1 < t.columns() && row[size_t(x) + 1].width() == Width::Spacer)
              << c.name << " row " << y << " col " << x;
        }
        if (row[size_t(x)].width() == Width::Spacer) {
          EXPECT_TRUE(x > 0 && row[size_t(x) - 1].width() == Width::Wide)
              << c.name << " row " << y << " col " << x;
        }
      }
    }
  }
}

// More distinct links than the style table holds: the oldest history lines
// give theirs up, so the newest links always resolve while the table stays
// bounded; an old line keeps its text, and a line whose link is gone reads
// as unlinked, never as another line's link.
TEST(VtHandles, AFullLinkTableMakesRoomFromTheOldestHistory) {
  Terminal t(size(80, 4, 1000));
  auto linked_line = [](int n, int links) {
    std::string s;
    for (int c = 0; c < links; ++c)
      s += "\x1b]8;;http://x/" + std::to_string(n) + "-" + std::to_string(c) + "\x07" + "c";
    return s + "\x1b]8;;\x07\r\n";
  };
  auto uri = [&](int line, int col) {
    const Hyperlink* h = t.hyperlink(t.link(t.line(line)[size_t(col)]));
    return h ? h->uri : std::string();
  };
  for (int n = 0; n < 10000; ++n) {
    t.feed(linked_line(n, 79));
    if (n == 899) {  // 71,100 links, more than the table holds at once
      EXPECT_EQ(uri(2, 78), "http://x/899-78") << "the newest line";
      EXPECT_EQ(uri(-1, 78), "http://x/896-78") << "the newest in the history";
      EXPECT_EQ(uri(-297, 43), "http://x/600-43") << "300 lines back";
      EXPECT_EQ(uri(-897, 0), "") << "the oldest line gave its link up";
      EXPECT_EQ(t.line_text(-897), std::string(79, 'c'));
    }
  }
  EXPECT_EQ(uri(2, 0), "http://x/9999-0");
  EXPECT_EQ(uri(2, 78), "http://x/9999-78") << "after 10,000 lines of links";
  t.feed("\x1b]8;;http://x/on-screen\x07S\x1b]8;;\x07");
  EXPECT_EQ(uri(3, 0), "http://x/on-screen");
  // A table full of links only the screen and recent lines hold still makes
  // room: the screen's own links are never given up.
  for (int n = 0; n < 1100; ++n) t.feed("\r\n");
  for (int n = 0; n < 4200; ++n) t.feed(linked_line(20000 + n, 1));
  EXPECT_EQ(uri(2, 0), "http://x/24199-0");
}

TEST(VtText, RangesWordsAndLogicalLines) {
  Terminal t(size(10, 5));
  t.feed("hello big world!\r\nnext line\r\nabcdefghijklm");
  EXPECT_EQ(t.text({0, 6}, {2, 3}), "big world!\nnext");
  EXPECT_EQ(t.text({0, 1}, {2, 2}, true), "el\nor\nex");
  EXPECT_EQ(t.text({3, 0}, {4, 2}), "abcdefghijklm") << "soft-wrapped rows join";
  auto word = t.word_at({0, 8}, U" !");
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, (std::pair{Point{0, 6}, Point{0, 8}}));
  EXPECT_EQ(t.word_at({4, 1}, U" "), (std::pair{Point{3, 0}, Point{4, 2}})) << "across a soft wrap";
  EXPECT_FALSE(t.word_at({0, 5}, U" "));
  EXPECT_EQ(t.logical_line_at({4, 0}), (std::pair{Point{3, 0}, Point{4, 9}}));
  EXPECT_EQ(t.logical_line_at({2, 3}), (std::pair{Point{2, 0}, Point{2, 9}}));
}

TEST(VtDirectEdits, WriteCellsLinksAndScrollUp) {
  Terminal t(size(6, 3));
  t.feed("abc");
  Style s;
  s.fg = Colour::rgb(1, 2, 3);
  t.write_cell({1, 0}, U'中', s);
  t.write_cell({1, 5}, U'中', s);  // would not fit: nothing written
  EXPECT_EQ(t.line_text(1), "中");
  EXPECT_EQ(t.line(1)[0].fg, Colour::rgb(1, 2, 3));
  t.set_hyperlink({0, 1}, "img-7", "img:7");
  EXPECT_EQ(t.hyperlink(t.link(t.line(0)[1]))->uri, "img:7");
  EXPECT_EQ(t.text(t.line(0)[1]), U"b");
  t.scroll_up(2);
  EXPECT_EQ(t.history_size(), 2u);
  EXPECT_EQ(t.line_text(-2), "abc");
  EXPECT_EQ(t.hyperlink(t.link(t.line(-2)[1]))->id, "img-7");
  t.clear_line(-2);
  EXPECT_EQ(t.line_text(-2), "");
  t.feed("\x1b[3;1Hx\r\n\r\n");  // a short line into the history
  t.clear_line(-1);
  t.write_cell({-1, 5}, U'z', Style{});
  EXPECT_EQ(t.line_text(-1), "     z");
}

TEST(VtHandles, SweepsKeepEveryHandleStillOnScreen) {
  Terminal t(size(5, 4, 0));
  // A linked run of wide-path text that fills the first row exactly, then plain text.
  t.feed("\x1b]8;;http://kept\x07\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b]8;;\x07\xc3\xa9");
  // Thousands of short-lived links elsewhere force sweeps of the tables.
  for (int i = 0; i < 10000; ++i)
    t.feed("\x1b[4;1H\x1b]8;;http://gone/" + std::to_string(i) + "\x07x\x1b]8;;\x07");
  for (int x = 0; x < 5; ++x) {
    const Hyperlink* h = t.hyperlink(t.link(t.line(0)[size_t(x)]));
    ASSERT_NE(h, nullptr) << x;
    EXPECT_EQ(h->uri, "http://kept") << x;
  }
  EXPECT_EQ(t.link(t.line(1)[0]), 0u);
}

TEST(VtHandles, TablesStayBoundedUnderEndlessRareContent) {
  Terminal t(size(20, 5, 10));
  for (int i = 0; i < 20000; ++i) {
    t.feed("\x1b]8;;http://x/" + std::to_string(i) + "\x07" + "e\xcc\x81" + "\x1b[58;5;" +
           std::to_string(i % 256) + "m\x1b[4mu\r\n");
  }
  // Whatever stays on screen and in the history still resolves correctly.
  const Row& r = t.line(3);
  EXPECT_EQ(t.text(r[0]), U"e\u0301");
  EXPECT_EQ(t.hyperlink(t.link(r[0]))->uri, "http://x/19999");
  EXPECT_EQ(t.style(r[1]).underline_colour, Colour::indexed(19999 % 256));
  EXPECT_EQ(t.hyperlink(t.link(t.line(-10)[0]))->uri, "http://x/19986");
}

}  // namespace
}  // namespace vt
