// OSC and DCS strings: titles, hyperlinks, colour slots and their queries,
// the clipboard, the working folder, status requests and the side-protocol hook.
#include <gtest/gtest.h>

#include "screen_util.h"

namespace vt {
namespace {
using testing::Recorder;
using testing::size;

TEST(VtStrings, TitlesAndWorkingFolder) {
  // Declared before the terminal, which is given its address, so it is destroyed after it.
  Recorder r;
  Terminal t(size(20, 3), &r);
  // OSC 1 raises no title event. CSI 22t saves "second", the empty OSC 2 clears it, and CSI 23t
  // restores it, which reports "second" again.
  t.feed("\x1b]2;first\x07\x1b]0;second\x1b\\\x1b]1;icon only\x07\x1b[22t\x1b]2;\x07\x1b[23t");
  EXPECT_EQ(r.titles, (std::vector<std::string>{"first", "second", "", "second"}));
  EXPECT_EQ(t.title(), "second");
  t.feed("\x1b]7;file://host/home/me\x07");
  EXPECT_EQ(r.cwd, "file://host/home/me");
  EXPECT_EQ(t.working_directory(), "file://host/home/me");
}

TEST(VtStrings, HyperlinksMarkCellsAndAreBounded) {
  Options o = size(30, 3);
  o.max_link_uri_bytes = 40;
  Terminal t(o);
  // The cells a to g land in columns 0 to 6. The literals break between \x07 and e or f because a
  // hex escape would take those letters as further digits. The last URI is 67 bytes, over the
  // bound of 40.
  t.feed(
      "a\x1b]8;id=x;http://one\x1b\\bc\x1b]8;;\x1b\\d"
      "\x1b]8;;http://two\x07"
      "e\x1b]8;;\x07"
      "\x1b]8;id=x;http://one\x07"
      "f\x1b]8;;\x07"
      "\x1b]8;;http://" +
      std::string(60, 'l') +
      "\x07"
      "g");
  auto link_of = [&](int x) { return t.link(t.line(0)[size_t(x)]); };
  EXPECT_EQ(link_of(0), 0u);
  // Asserted rather than expected, since the lookups below dereference the hyperlink of this cell.
  ASSERT_NE(link_of(1), 0u);
  EXPECT_EQ(link_of(1), link_of(2));
  EXPECT_EQ(link_of(3), 0u);
  EXPECT_EQ(t.hyperlink(link_of(1))->uri, "http://one");
  EXPECT_EQ(t.hyperlink(link_of(1))->id, "x");
  EXPECT_EQ(t.hyperlink(link_of(4))->uri, "http://two");
  EXPECT_NE(link_of(4), link_of(1));
  EXPECT_EQ(link_of(5), link_of(1)) << "the same id and URI share one link";
  EXPECT_EQ(link_of(6), 0u) << "a URI over the bound leaves the text unlinked";
  // SGR resets keep the link open, as other terminals do.
  t.feed("\r\n\x1b]8;;http://three\x07\x1b[0mh");
  EXPECT_EQ(t.hyperlink(t.link(t.line(1)[0]))->uri, "http://three");
}

TEST(VtStrings, ColourSlotsAndQueries) {
  Recorder r;
  Terminal t(size(10, 2), &r);
  // No colour is set yet, so the handler answers with 0x010101 for slot 1, and each byte is
  // doubled to four hex digits.
  t.feed("\x1b]4;1;?\x07");
  EXPECT_EQ(r.replies, "\x1b]4;1;rgb:0101/0101/0101\x07");
  r.replies.clear();
  // One OSC 4 carries several slot and colour pairs. A query of two slots gives two replies, each
  // ended by ST as the query was.
  t.feed("\x1b]4;1;#ff8000;2;rgb:0/ff/80\x07\x1b]4;1;?;2;?\x1b\\");
  EXPECT_EQ(r.replies, "\x1b]4;1;rgb:ffff/8080/0000\x1b\\\x1b]4;2;rgb:0000/ffff/8080\x1b\\");
  EXPECT_EQ(t.colour_slot(1), 0xFF8000u);
  r.replies.clear();
  t.feed("\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07");
  EXPECT_EQ(r.replies, "\x1b]10;rgb:c0c0/c0c0/c0c0\x07\x1b]11;rgb:1010/1010/1010\x07")
      << "unknown slots stay unanswered";
  r.replies.clear();
  // OSC 104;1 and OSC 110 then drop the colours set for slots 1 and 256, while slot 2 keeps its
  // own.
  t.feed("\x1b]10;#123456;#abcdef\x07\x1b]11;?\x07\x1b]104;1\x07\x1b]110\x07");
  EXPECT_EQ(r.replies, "\x1b]11;rgb:abab/cdcd/efef\x07") << "OSC 10 with two specs sets 10 and 11";
  EXPECT_EQ(t.colour_slot(1), std::nullopt);
  EXPECT_EQ(t.colour_slot(2), 0x00FF80u);
  EXPECT_EQ(t.colour_slot(256), std::nullopt);
}

TEST(VtStrings, ClipboardWritesAndReads) {
  Recorder r;
  Terminal t(size(10, 2), &r);
  // The second write names no selection and lacks base64 padding, yet is delivered. The third does
  // not decode, so only two arrive.
  t.feed("\x1b]52;c;aGVsbG8gd29ybGQ=\x07\x1b]52;;bm8gcGFk\x1b\\\x1b]52;c;!!bad\x07");
  ASSERT_EQ(r.clipboard.size(), 2u);
  EXPECT_EQ(r.clipboard[0], (std::pair<std::string, std::string>{"c", "hello world"}));
  EXPECT_EQ(r.clipboard[1].second, "no pad");
  t.feed("\x1b]52;c;?\x07");
  EXPECT_EQ(r.replies, "") << "no answer when the owner gives none";
  r.clipboard_answer = "hi";
  t.feed("\x1b]52;c;?\x07");
  EXPECT_EQ(r.replies, "\x1b]52;c;aGk=\x07");
}

TEST(VtStrings, StatusRequestsAndSideProtocols) {
  Recorder r;
  Terminal t(size(10, 5), &r);
  // The reply writes the indexed colour with colons, 38:5:9, though it was set with semicolons.
  // The unknown request z gets the 0$r form.
  t.feed(
      "\x1b[1;4:3;38;5;9m\x1bP$qm\x1b\\\x1b[2;4r\x1bP$qr\x1b\\\x1b[5 q\x1bP$q "
      "q\x1b\\\x1bP$qz\x1b\\");
  EXPECT_EQ(r.replies,
            "\x1bP1$r0;1;4:3;38:5:9m\x1b\\\x1bP1$r2;4r\x1b\\\x1bP1$r5 q\x1b\\\x1bP0$r\x1b\\");
  t.feed(
      "\x1b]9;notify "
      "me\x07\x1b]1337;File=x\x1b\\\x1b_Ga=T;AAAA\x1b\\\x1bP+q544e\x1b\\\x1b^pm\x1b\\");
  // The recorder has also seen the four status requests above, so a count of five shows those were
  // not passed on as side protocols.
  ASSERT_EQ(r.side.size(), 5u);
  EXPECT_EQ(r.side[0], (std::pair{StringKind::Osc, std::string("9;notify me")}));
  EXPECT_EQ(r.side[1].second, "1337;File=x");
  EXPECT_EQ(r.side[2], (std::pair{StringKind::Apc, std::string("Ga=T;AAAA")}));
  EXPECT_EQ(r.side[3], (std::pair{StringKind::Dcs, std::string("+q544e")}));
  EXPECT_EQ(r.side[4].first, StringKind::Pm);
  EXPECT_EQ(testing::screen(t), "") << "no string leaks onto the screen";
}

}  // namespace
}  // namespace vt
