// Event lines and the two text helpers that keep error events short and printable.
#include <gtest/gtest.h>

#include "protocol/event.h"

namespace toast::protocol {
namespace {

// Lines are compared as exact text, so key order counts, and an error without id or command must
// leave those keys out instead of writing null. Control characters are escaped, by short form
// where JSON has one, while DEL, the slash and UTF-8 bytes pass through unchanged.
TEST(EventLine, EveryVariantInItsKeyOrder) {
  struct Case {
    Event event;
    const char* line;
  } cases[] = {
      {Event{Ready{"0.7.0", 1, "macos", true}},
       R"({"event":"ready","version":"0.7.0","protocol":1,"platform":"macos","supported":true})"},
      {Event{Posted{"auto-1"}}, R"({"event":"posted","id":"auto-1"})"},
      {Event{ActionEvent{"build-42", "open"}}, R"({"event":"action","id":"build-42","action":"open"})"},
      {Event{Click{"build-42"}}, R"({"event":"click","id":"build-42"})"},
      {Event{Dismiss{"b", How::Timeout}}, R"({"event":"dismiss","id":"b","how":"timeout"})"},
      {Event{Dismiss{"b", How::Pushed}}, R"({"event":"dismiss","id":"b","how":"pushed"})"},
      {Event{Cards{{"build-42", "auto-1"}}}, R"({"event":"cards","ids":["build-42","auto-1"]})"},
      {Event{Cards{}}, R"({"event":"cards","ids":[]})"},
      {Event::error("1 event dropped: stdout was not read"),
       R"({"event":"error","message":"1 event dropped: stdout was not read"})"},
      {Event{Error{"m", "i", "c"}}, R"({"event":"error","message":"m","id":"i","command":"c"})"},
      {Event{Posted{"q\"b\\t\t\x01\x7f/\xC3\x9C"}},
       "{\"event\":\"posted\",\"id\":\"q\\\"b\\\\t\\t\\u0001\x7f/\xC3\x9C\"}"},
      {Event{Posted{"\b\f\n\r\x1f"}}, R"({"event":"posted","id":"\b\f\n\r\u001f"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_line(), c.line);
}

TEST(EventLine, ErrorCutsItsMessageAndQuotesItsInput) {
  auto e = std::get<Error>(Event::error(std::string(500, 'm'), std::string("a\tb\r\nc")).value);
  // The message of 500 is cut to 400, and the control characters in the command are removed, not
  // escaped.
  EXPECT_EQ(e.message.size(), 400u);
  EXPECT_EQ(e.command, "abc");
  EXPECT_FALSE(e.id);
}

TEST(Echo, ShortPrintableQuotation) {
  EXPECT_EQ(echo(std::string(1000, 'a')), std::string(200, 'a') + "\u2026");
  // Exactly 200 characters fit, so no ellipsis is added.
  EXPECT_EQ(echo(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(echo("a\x01\x1f\x7f\xC2\x85z"), "az");  // C0, DEL and C1 controls dropped
  std::string cut(799, 'x');
  cut += "\xC3\x9C";  // the 800th byte falls inside this character
  EXPECT_EQ(echo(cut).substr(0, 3), "x" "xx");
  // A character broken off at the end of a short input becomes U+FFFD.
  EXPECT_TRUE(echo(std::string(100, 'x') + "\xC3").ends_with("\xEF\xBF\xBD"));
  std::string tail(199, 'x');
  tail += "\xC3\x9C\xC3";
  // The two-byte character is the 200th and is kept whole. The stray byte after it is already over
  // the limit, so it gives way to the ellipsis and no U+FFFD appears.
  EXPECT_EQ(echo(tail), std::string(199, 'x') + "\xC3\x9C\u2026");
}

TEST(Bound, CountsCharactersNotBytes) {
  std::string two;
  for (int i = 0; i < 300; ++i) two += "\xC3\xA9";
  // Each character takes two bytes, so a limit of 256 characters leaves 512 of the 600 bytes.
  EXPECT_EQ(bound(two, 256).size(), 512u);
  EXPECT_EQ(bound("abc", 10), "abc");
}

}  // namespace
}  // namespace toast::protocol
