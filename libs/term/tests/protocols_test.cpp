// The side-protocol filter: notifications, progress and what reaches the engine.
#include <gtest/gtest.h>

#include "term/protocols.h"

using namespace vsl_term::protocols;

namespace {

// Keeps the two outputs of the filter apart. Text is appended, so the number of pieces it arrives
// in doesn't matter, but its order relative to the events is lost.
struct Collect final : ProtoSink {
  void text(std::string_view b) override { engine += b; }
  void event(ProtoEvent e) override { events.push_back(std::move(e)); }
  std::string engine;
  std::vector<ProtoEvent> events;
};

Notice notice(std::string title, std::string body) {
  Notice n;
  n.title = std::move(title);
  n.body = std::move(body);
  return n;
}

// The OSC 9 cases mark where a notice turns into progress: `9;4` alone is a notice with the body
// "4", while `9;4;1;50` is state 1 at 50. Values out of range are brought back in, so `9;4;7;150`
// gives state 0 at 100.
TEST(Protocols, SequencesAndWhatTheyGive) {
  struct Case {
    std::string in;
    std::vector<ProtoEvent> want;
    std::string engine;
  } cases[] = {
      {"a\x1b]9;  Build done \x07z", {notice("Velsar", "Build done")}, "az"},
      {"\x1b]9;   \x07", {}, ""},
      {"\x1b]9;4\x07", {notice("Velsar", "4")}, ""},
      {"\x1b]9;4;1;50\x07", {ev::Progress{1, 50}}, ""},
      {"\x1b]9;4;7;150\x07", {ev::Progress{0, 100}}, ""},
      {"\x1b]9;4;2\x07", {ev::Progress{2, 0}}, ""},
      {"\x1b]777;notify;;hello\x07", {notice("", "hello")}, ""},
      {"\x1b]777;notify;Build\x07", {notice("Velsar", "Build")}, ""},
      {"\x1b]777;notify;a;b;c\x1b\\", {notice("a", "b;c")}, ""},
      {"\x1b]777;other;a;b\x07", {}, ""},
      {"\x1b]2;title\x07\x1b[1mx", {}, "\x1b]2;title\x07\x1b[1mx"},
      {"\x1b]99;p=close;\x1b\\", {}, ""},
      {"\x1b]99;i=a:p=close;\x1b\\", {ev::NoticeClose{"a"}}, ""},
      {"\x1b]99;i=0:p=alive;\x1b\\", {ev::NoticeAlive{""}}, ""},
  };
  for (const auto& c : cases) {
    Protocols p;
    Collect sink;
    p.feed(c.in, sink);
    EXPECT_EQ(sink.events, c.want) << c.in.substr(1);
    EXPECT_EQ(sink.engine, c.engine) << c.in.substr(1);
  }
}

TEST(Protocols, Osc99AssemblesChunksAndAnswersQueries) {
  Protocols p;
  Collect sink;
  // `d=0` keeps the notice open, so nothing is reported until the second chunk with the same
  // `i=1`. The title comes from the first chunk and the body from the second, whose payload is
  // base64 with a line break inside that must be skipped.
  p.feed("\x1b]99;i=1:d=0:u=2:w=600000:s=d2Fybg==;Hello\x1b\\", sink);
  EXPECT_TRUE(sink.events.empty());
  p.feed("\x1b]99;i=1:p=body:e=1:n=bm9wZQ==:n=aW5mbw==:a=report;V29y\nbGQ=\x1b\\", sink);
  ASSERT_EQ(sink.events.size(), 1u);
  Notice want;
  want.id = "1";
  want.title = "Hello";
  want.body = "World";
  want.sound = "warn";
  want.icon = "info";
  want.urgency = 2;
  want.report = true;
  want.focus = false;
  EXPECT_EQ(std::get<Notice>(sink.events[0]), want);

  sink.events.clear();
  p.feed("\x1b]99;i=x:p=?;\x1b\\\x1b]99;p=?;\x1b\\", sink);
  ASSERT_EQ(sink.events.size(), 2u);
  // `rfind(prefix, 0) == 0` means "starts with", so the rest of the reply is left open. A query
  // without an id is answered with `i=0`.
  EXPECT_EQ(std::get<ev::Reply>(sink.events[0]).text.rfind("\x1b]99;i=x:p=?;a=focus,report:c=1", 0), 0u);
  EXPECT_EQ(std::get<ev::Reply>(sink.events[1]).text.rfind("\x1b]99;i=0:p=?;", 0), 0u);
  EXPECT_EQ(alive_reply("", {"a", "b"}), "\x1b]99;i=0:p=alive;a,b\x1b\\");
}

TEST(Protocols, SplitAtAnyByteAndOverlongSequences) {
  // The literal is split after `\x07` because a hex escape takes every hex digit that follows, and
  // "cd" would become part of it.
  std::string all = "ab\x1b]9;split\x07" "cd\x1b]0;t\x07";
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    Protocols p;
    Collect sink;
    p.feed(all.substr(0, cut), sink);
    p.feed(all.substr(cut), sink);
    EXPECT_EQ(sink.engine, "abcd\x1b]0;t\x07") << cut;
    ASSERT_EQ(sink.events.size(), 1u) << cut;
  }
  // One byte at a time: a held sequence grows by each read, and its end is
  // found wherever it falls, also an ESC "\\" split between two reads.
  const std::string mixed =
      "a\x1b]9;one\x1b\\b\x1b]2;x\x1b\\c\x1b_Ga=t,i=2;"
      "cGlj"
      "\x1b\\d\x1b]777;notify;t;u\x07"
      "e";
  // Three sequences become events: the OSC 9, the graphics one and the OSC 777. The title sequence
  // stays with the engine.
  for (std::size_t piece : {1u, 2u, 3u, 7u}) {
    Protocols p;
    Collect sink;
    for (std::size_t at = 0; at < mixed.size(); at += piece) p.feed(mixed.substr(at, piece), sink);
    EXPECT_EQ(sink.engine, "ab\x1b]2;x\x1b\\cde") << piece;
    EXPECT_EQ(sink.events.size(), 3u) << piece;
  }
  Protocols p;
  Collect sink;
  p.feed("x\x1b]99;", sink);
  std::string chunk(1 << 20, 'z');
  // 20 MiB arrive without an end. The filter must go on discarding up to the BEL, or the rest of
  // the z's would reach the engine.
  for (int i = 0; i < 20; ++i) p.feed(chunk, sink);
  p.feed("zz\x07" "after", sink);
  EXPECT_EQ(sink.engine, "xafter");
  EXPECT_TRUE(sink.events.empty());
}

// A sequence too long to be held is thrown away, and with it the chunked
// graphics transmission it came in the middle of: a later last chunk cannot
// finish that stale image.
TEST(Protocols, AnOverlongSequenceDropsAnUnfinishedGraphicsTransmission) {
  // The short filler is the control: the transmission survives it and the last chunk completes one
  // image. Only with `kMaxHeld` bytes on top of the opening is it dropped.
  for (bool overlong : {false, true}) {
    Protocols p;
    Collect sink;
    p.feed("\x1b_Ga=t,i=7,m=1;cGlj\x1b\\", sink);
    p.feed("\x1b]99;", sink);
    std::string filler(overlong ? Protocols::kMaxHeld : 100, 'z');
    p.feed(filler, sink);
    p.feed("\x07", sink);
    p.feed("\x1b_Gm=0;dHVyZQ==\x1b\\", sink);
    std::size_t images = 0;
    for (const auto& e : sink.events)
      if (std::holds_alternative<ev::Kitty>(e)) ++images;
    EXPECT_EQ(images, overlong ? 0u : 1u) << overlong;
  }
}

}  // namespace
