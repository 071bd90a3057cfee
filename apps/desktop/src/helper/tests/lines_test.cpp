// The helper's output cut into lines, however its reads fall.
#include "helper/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using helper::Line;

struct Seen {
  Line::Kind kind;
  std::string text;
  std::size_t length;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> cut_in_steps(std::string_view stream, std::size_t step, std::size_t max) {
  helper::Lines lines(max);
  std::vector<Seen> out;
  auto on = [&](const Line& l) { out.push_back({l.kind, std::string(l.text), l.length}); };
  for (std::size_t at = 0; at < stream.size(); at += step) lines.feed(stream.substr(at, step), on);
  lines.finish(on);
  return out;
}

TEST(HelperLines, TheSameLinesWhereverTheReadsFall) {
  using K = Line::Kind;
  // A cap of 8 bytes: lines at it, one past it and far past it, with and
  // without a carriage return, one not UTF-8, and a last one without newline.
  const std::string stream = std::string("12345678\n") + "123456789\n" + "a\r\n" + "\n" +
                             std::string(40, 'y') + "\n" + "ok\xff\n" + "1234567\r\n" + "tail";
  const std::vector<Seen> want = {
      {K::Text, "12345678", 8},
      {K::TooLong, "123456789", 9},
      {K::Text, "a", 1},
      {K::Text, "", 0},
      {K::TooLong, std::string(40, 'y'), 40},
      {K::NotUtf8, "ok\xff", 3},
      {K::Text, "1234567", 7},
      {K::Text, "tail", 4},
  };
  for (std::size_t step : {1u, 2u, 3u, 7u, 8u, 9u, 64u})
    EXPECT_EQ(cut_in_steps(stream, step, 8), want) << "reads of " << step << " bytes";
}

TEST(HelperLines, ATooLongLineKeepsOnlyItsFirstBytes) {
  const std::string line(100000, 'z');
  auto seen = cut_in_steps(line + "\nnext\n", 4096, 1000);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, Line::Kind::TooLong);
  EXPECT_EQ(seen[0].length, line.size());
  EXPECT_LT(seen[0].text.size(), 300u);
  EXPECT_EQ(seen[1].text, "next");
  // An unfinished one at the end of the stream too.
  seen = cut_in_steps(line, 4096, 1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, Line::Kind::TooLong);
  EXPECT_EQ(seen[0].length, line.size());
}

TEST(HelperLines, WhatReachesTheLogIsAShortEscapedPrefix) {
  EXPECT_EQ(helper::logged("plain", 5), "plain");
  EXPECT_EQ(helper::logged("a\nb\x1b", 4), "a\\nb\\x1b");
  const std::string long_text = std::string(255, 'x') + "é" + std::string(100, 'y');
  // 256 bytes would end inside the "é": the cut comes before it.
  EXPECT_EQ(helper::logged(long_text, 100000), std::string(255, 'x') + "… (100000 bytes)");
  const std::string bytes(300, '\x80');
  EXPECT_EQ(helper::logged(bytes, 300).substr(0, 8), "\\x80\\x80");
}

}  // namespace
