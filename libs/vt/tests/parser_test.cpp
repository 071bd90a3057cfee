// The parser on its own: sequences split across reads, sub-parameters,
// bounded strings, UTF-8 decoding and C1 controls.
#include <gtest/gtest.h>

#include "vt/parser.h"

namespace vt {
namespace {

// Writes every event as a line of text, so whole streams compare at once.
// Neighbouring text events are joined: how runs are cut is not part of the contract.
struct Log : ParserSink {
  std::string out;
  char last = 0;
  void text(char kind, const std::string& t) {
    if (last == kind) {
      out.pop_back();
      out += (kind == 'U' ? "," : "") + t + "\n";
    } else {
      out += std::string(1, kind) + ":" + t + "\n";
    }
    last = kind;
  }
  void event(const std::string& line) {
    out += line + "\n";
    last = 0;
  }
  void print_ascii(const char* t, size_t n) override { text('P', std::string(t, n)); }
  void print(const char32_t* cps, size_t n) override {
    for (size_t i = 0; i < n; ++i) text('U', std::to_string(uint32_t(cps[i])));
  }
  void execute(uint8_t c) override { event("X:" + std::to_string(c)); }
  void esc_dispatch(uint8_t i0, uint8_t i1, uint8_t f) override {
    event("E:" + std::string(i0 ? 1 : 0, char(i0)) + std::string(i1 ? 1 : 0, char(i1)) + char(f));
  }
  void csi_dispatch(const Csi& c) override {
    std::string s = "C:";
    if (c.prefix) s += char(c.prefix);
    for (int i = 0; i < c.params.count; ++i)
      s += (i ? (c.params.is_sub(i) ? ":" : ";") : "") + std::to_string(c.params.value[i]);
    if (c.inter[0]) s += char(c.inter[0]);
    s += char(c.final);
    event(s);
  }
  void string_dispatch(StringKind k, std::string_view d) override {
    event("S" + std::to_string(int(k)) + ":" + std::string(d));
  }
};

std::string parse(std::string_view in, size_t chunk = 0, size_t max_string = 1 << 20) {
  Log log;
  Parser p(log, max_string);
  if (chunk == 0) chunk = in.size();
  for (size_t i = 0; i < in.size(); i += chunk)
    p.feed(in.data() + i, std::min(chunk, in.size() - i));
  return log.out;
}

TEST(VtParser, ReadsEveryKindOfSequence) {
  struct Case {
    const char* in;
    const char* events;
  } cases[] = {
      {"ab\x1b[1;2Hc", "P:ab\nC:1;2H\nP:c\n"},
      {"\x1b[38:2::10:20:30m", "C:38:2:0:10:20:30m\n"},
      {"\x1b[?1049h\x1b[>4;2m\x1b[ q", "C:?1049h\nC:>4;2m\nC: q\n"},
      {"\x1b[;5H", "C:0;5H\n"},
      {"\x1b(0\x1b#8\x1b"
       "7",
       "E:(0\nE:#8\nE:7\n"},
      {"\x1b]0;title\x07x", "S0:0;title\nP:x\n"},
      {"\x1b]8;;http://a\x1b\\x", "S0:8;;http://a\nP:x\n"},
      {"\x1bP$qm\x1b\\\x1b_Gabc\x1b\\", "S1:$qm\nS2:Gabc\n"},
      {"a\r\n\x07", "P:a\nX:13\nX:10\nX:7\n"},
      {"\x1b[1\x18x", "X:24\nP:x\n"},                   // CAN aborts a sequence
      {"\x1b]2;no end\x1b[5A", "S0:2;no end\nC:5A\n"},  // ESC ends an OSC, then a CSI
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "U:233,20013,128512\n"},
      {"\xc3(\xff", "U:65533,40,65533\n"},  // broken UTF-8 becomes U+FFFD
      {"\xc2\x9b"
       "2J\xc2\x85",
       "C:2J\nX:133\n"},  // C1 controls as code points
      {"\x1b[99999999m", "C:65535m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.in), c.events) << c.in;
    // The same stream cut into single bytes gives the same events.
    EXPECT_EQ(parse(c.in, 1), c.events) << "byte by byte: " << c.in;
  }
}

// The code points a stream prints, whichever of the two ways each comes, and
// the controls between them as "<n>".
std::string printed(std::string_view in, size_t chunk) {
  struct Text : Log {
    void print_ascii(const char* t, size_t n) override {
      for (size_t i = 0; i < n; ++i) out += std::to_string(uint8_t(t[i])) + " ";
    }
    void print(const char32_t* cps, size_t n) override {
      for (size_t i = 0; i < n; ++i) out += std::to_string(uint32_t(cps[i])) + " ";
    }
    void execute(uint8_t c) override { out += "<" + std::to_string(c) + "> "; }
  } text;
  Parser p(text, 1 << 20);
  for (size_t i = 0; i < in.size(); i += chunk)
    p.feed(in.data() + i, std::min(chunk, in.size() - i));
  return text.out;
}

// Every malformed form becomes U+FFFD for each maximal broken part, with the
// bytes after it read afresh, both where a whole character lies in the read
// and where the read ends inside one.
TEST(VtParser, DecodesUtf8AndReplacesWhatIsBroken) {
  struct Case {
    const char* in;
    const char* cps;
  } cases[] = {
      {"a\xc3\xa9"
       "b\xe4\xb8\xad"
       "c\xf0\x9f\x98\x80"
       "d",
       "97 233 98 20013 99 128512 100 "},
      {"\xe0\x80\x80"
       "abcd",
       "65533 65533 65533 97 98 99 100 "},  // overlong
      {"\xe0\xa0\x80"
       "abc",
       "2048 97 98 99 "},  // shortest three bytes
      {"\xc1\xbf"
       "abcd",
       "65533 65533 97 98 99 100 "},  // overlong two bytes
      {"\xed\xa0\x80"
       "abcd",
       "65533 65533 65533 97 98 99 100 "},  // surrogate
      {"\xed\x9f\xbf"
       "abc",
       "55295 97 98 99 "},  // just below them
      {"\xf0\x80\x80\x80"
       "abc",
       "65533 65533 65533 65533 97 98 99 "},  // overlong four bytes
      {"\xf4\x90\x80\x80"
       "abc",
       "65533 65533 65533 65533 97 98 99 "},  // past U+10FFFF
      {"\xf4\x8f\xbf\xbf"
       "abc",
       "1114111 97 98 99 "},  // U+10FFFF itself
      {"\xf5\x80"
       "abcd",
       "65533 65533 97 98 99 100 "},
      {"\xe4\xb8"
       "abcd",
       "65533 97 98 99 100 "},  // cut short by ASCII
      {"\xf0\x9f\x98xyzw", "65533 120 121 122 119 "},
      {"\xf0\x9f\xe4\xb8\xad"
       "ab",
       "65533 20013 97 98 "},  // cut short by a lead
      {"\x80\xbf"
       "abcd",
       "65533 65533 97 98 99 100 "},  // lone continuations
      {"\xc2\xa0\xc2\x85\xc2\xa0"
       "ab",
       "160 <133> 160 97 98 "},  // a C1 control between
      {"\xe4\xb8\xad\r\n\x7f\xe4\xb8\xad", "20013 <13> <10> 20013 "},
      {"\xe4\xb8", "65533 "},
      {"\xe4\xb8\xad"
       "0123456789abcdefghij\xc3\xa9",
       "20013 48 49 50 51 52 53 54 55 56 57 97 98 99 100 101 102 103 104 105 106 233 "},
  };
  for (const auto& c : cases) {
    // An unfinished character at the end is replaced once the next byte shows it broken.
    const std::string in = std::string(c.in) + "\n";
    const std::string want = std::string(c.cps) + "<10> ";
    for (size_t chunk : {in.size(), size_t(1), size_t(2), size_t(3), size_t(5)})
      EXPECT_EQ(printed(in, chunk), want) << c.in << " in reads of " << chunk;
  }
}

TEST(VtParser, BoundsStringsAndDropsOverlongOnes) {
  std::string long_osc = "\x1b]52;c;" + std::string(5000, 'A') + "\x07" + "after";
  EXPECT_EQ(parse(long_osc, 7, 1000), "P:after\n");
  EXPECT_EQ(parse("\x1b]0;" + std::string(900, 'x') + "\x07", 0, 1000),
            "S0:0;" + std::string(900, 'x') + "\n");
}

TEST(VtParser, KeepsAtMostThirtyTwoParameters) {
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += std::to_string(i) + ";";
  many += "m";
  std::string out = parse(many);
  EXPECT_TRUE(out.starts_with("C:0;1;2;")) << out;
  EXPECT_NE(out.find(";31m"), std::string::npos) << out;
  EXPECT_EQ(out.find(";32"), std::string::npos) << out;
}

// A control sequence whole in one read takes a shorter path than one that
// arrives in pieces; both must read it alike. Each case is followed by enough
// text that the whole sequence is in view, and is compared with the same
// bytes fed one at a time.
TEST(VtParser, ReadsWholeSequencesAsItReadsThemInPieces) {
  struct Case {
    std::string in;
    const char* events;  // before the trailing text
  } cases[] = {
      {"\x1b[m", "C:m\n"},
      {"\x1b[;m", "C:0;0m\n"},
      {"\x1b[;;5H", "C:0;0;5H\n"},
      {"\x1b[0m", "C:0m\n"},
      {"\x1b[1;38;5;208m", "C:1;38;5;208m\n"},
      {"\x1b[38;2;255;128;0m", "C:38;2;255;128;0m\n"},
      {"\x1b[1;48;2;255;255;255m", "C:1;48;2;255;255;255m\n"},  // longer than one window
      {"\x1b[58:2::255:255:255;4:3m", "C:58:2:0:255:255:255;4:3m\n"},
      {"\x1b[48:2::1:22:255m", "C:48:2:0:1:22:255m\n"},
      {"\x1b[4:3m", "C:4:3m\n"},
      {"\x1b[65535H", "C:65535H\n"},
      {"\x1b[65536H", "C:65535H\n"},  // clamped
      {"\x1b[99999H", "C:65535H\n"},
      {"\x1b[00000007A", "C:7A\n"},  // leading zeros past five digits
      {"\x1b[123456789m", "C:65535m\n"},
      {"\x1b[?1049h", "C:?1049h\n"},
      {"\x1b[?25;1000l", "C:?25;1000l\n"},
      {"\x1b[>c", "C:>c\n"},
      {"\x1b[?5?h", ""},        // a second marker: the sequence is ignored
      {"\x1b[5?h", ""},         // a marker after a value: ignored too
      {"\x1b[2 q", "C:2 q\n"},  // an intermediate
      {"\x1b[1$p", "C:1$p\n"},
      {"\x1b[1;\r2H", "X:13\nC:1;2H\n"},  // a control inside runs at once
      {"\x1b[1\x18", "X:24\n"},
      {"\x1b[3\x1b[4m", "C:4m\n"},  // ESC starts afresh
      {"\x1b[12;\x7f"
       "34H",
       "C:12;34H\n"},  // DEL inside is dropped
      {"\x1b[~", "C:~\n"},
      {"\x1b[@", "C:@\n"},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;"
       "32m",
       "C:1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;"
       "32m\n"},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;"
       "32;33m",
       "C:1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;"
       "32m\n"},
      {"\x1b[1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20:21:22:23:24:25:26:27:28:29:30:31:"
       "32:33m",
       "C:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20:21:22:23:24:25:26:27:28:29:30:31:"
       "32m\n"},
      {"\x1b[5;\xc3\xa9H", "C:5;0H\n"},  // bytes past ASCII inside are dropped
      // Up to two values of up to four digits in eight bytes take the
      // shortest path; each case here sits at or just past one of its bounds.
      {"\x1b[H", "C:H\n"},
      {"\x1b[;H", "C:0;0H\n"},
      {"\x1b[7;H", "C:7;0H\n"},
      {"\x1b[0;0H", "C:0;0H\n"},
      {"\x1b[40;120H", "C:40;120H\n"},
      {"\x1b[1234;12H", "C:1234;12H\n"},
      {"\x1b[12;1234H", "C:12;1234H\n"},
      {"\x1b[9999;9999H", "C:9999;9999H\n"},
      {"\x1b[12345;1H", "C:12345;1H\n"},
      {"\x1b[1;12345H", "C:1;12345H\n"},
      {"\x1b[001;02H", "C:1;2H\n"},
      {"\x1b[1;2;3H", "C:1;2;3H\n"},
      {"\x1b[1:2H", "C:1:2H\n"},
      {"\x1b[?1;2H", "C:?1;2H\n"},
      {"\x1b[1;2 H", "C:1;2 H\n"},
      {"\x1b[1;2\x7fH", "C:1;2H\n"},
      {"\x1b[12\rH", "X:13\nC:12H\n"},
  };
  const std::string tail = "<tail of sixteen>";
  for (const auto& c : cases) {
    std::string in = c.in + tail;
    std::string want = std::string(c.events) + "P:" + tail + "\n";
    EXPECT_EQ(parse(in), want) << c.in;
    EXPECT_EQ(parse(in, 1), want) << "byte by byte: " << c.in;
    // Sequences one after another, and cut just before the last byte.
    EXPECT_EQ(parse(c.in + c.in + tail), parse(c.in + c.in + tail, 1)) << "twice: " << c.in;
    EXPECT_EQ(parse(in, c.in.size() - 1), want) << "cut: " << c.in;
  }
}

// A cursor position cut anywhere between two reads reads as it does whole.
TEST(VtParser, ReadsCursorPositionsCutAnywhere) {
  const std::string tail = "<tail of sixteen>";
  for (std::string seq : {"\x1b[12;34H", "\x1b[;H", "\x1b[1234;5678H", "\x1b[2X", "\x1b[K"}) {
    std::string in = seq + tail;
    std::string whole = parse(in);
    for (size_t cut = 1; cut < seq.size(); ++cut) {
      Log log;
      Parser p(log, 1 << 20);
      p.feed(in.data(), cut);
      p.feed(in.data() + cut, in.size() - cut);
      EXPECT_EQ(log.out, whole) << seq.substr(1) << " cut after " << cut;
    }
  }
}

}  // namespace
}  // namespace vt
