// Command block lines, folder display, bare folder changes and blank lines.
#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "term/block.h"

using namespace vsl_term::block;
using vsl_term::engine::BlockLine;
using vsl_term::palette::keeper::Rgb;

namespace {

std::size_t chars(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  while (n--) out += s;
  return out;
}

std::vector<std::string> texts(const std::vector<BlockLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(Block, ExpandBareFolderChanges) {
  struct Case {
    std::string line, program;
    Expanded want;
  } cases[] = {
      {"  CD  ", "zsh", {"cd", "cd"}},
      {"cd /tmp", "zsh", {"cd /tmp", "cd /tmp"}},
      {" ls ", "zsh", {" ls ", " ls "}},
      {"sl", "/usr/local/bin/pwsh", {"cd ~", "Set-Location ~"}},
      {"Set-Location", "C:\\Program Files\\PowerShell\\7\\PWSH.EXE", {"cd ~", "Set-Location ~"}},
      {"cd", "powershell", {"cd ~", "Set-Location ~"}},
      {"cd", "WindowsPowerShell-x.exe", {"cd ~", "Set-Location ~"}},
      {"cd", "pwsh-beta", {"cd", "cd"}},  // short names must match exactly
      {"chdir", "C:\\Windows\\System32\\cmd.exe", {"cd ~", "cd /d \"%USERPROFILE%\""}},
      {"cd\u3000", "CMD", {"cd ~", "cd /d \"%USERPROFILE%\""}},
      {"cd", "", {"cd", "cd"}},
      {"cdx", "pwsh", {"cdx", "cdx"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand(c.line, c.program), c.want) << c.line << " " << c.program;
  EXPECT_EQ(expand("chdir", "cmd.exe").sent.size(), 21u);
}

TEST(Block, DisplayPath) {
  struct Case {
    std::string path, home, want;
  } cases[] = {
      {"/Users/a/src", "/Users/a", "~/src"},
      {"/Users/a", "/Users/a", "~"},
      {"/Users/ab", "/Users/a", "/Users/ab"},
      {"/Users/a/src", "", "/Users/a/src"},
      {"C:\\Users\\a\\src", "C:\\Users\\a", "~\\src"},
      {"", "/Users/a", ""},
      {"/tmp", "/Users/a", "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_path(c.path, c.home), c.want) << c.path;
}

TEST(Block, LinesOfABlock) {
  const Rgb accent{0xF1, 0x10, 0x51};
  auto lines = block_lines("make", "/home/p/projects/very/deep/folder/structure/with/many/levels",
                           "/home/p", 80, true, accent);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "");
  EXPECT_EQ(lines[1].text, repeat("\u2500", 80));
  const std::string folder = "~/projects/very/deep/folder/structure/with/many/levels";
  ASSERT_GT(chars(folder), 40u);
  EXPECT_EQ(lines[2].text, "\u2026" + folder.substr(folder.size() - 39) + " \u276f make");
  // The spacer and the command in the accent colour, the rule halved plus 40.
  EXPECT_EQ((std::array{lines[0].r, lines[0].g, lines[0].b}),
            (std::array<std::uint8_t, 3>{0xF1, 0x10, 0x51}));
  EXPECT_EQ((std::array{lines[1].r, lines[1].g, lines[1].b}),
            (std::array<std::uint8_t, 3>{160, 48, 80}));
  EXPECT_EQ((std::array{lines[2].r, lines[2].g, lines[2].b}),
            (std::array<std::uint8_t, 3>{0xF1, 0x10, 0x51}));

  struct Case {
    std::string shown, cwd, home;
    std::uint16_t cols;
    bool spacer;
    std::vector<std::string> want;
  } cases[] = {
      // A short folder stays whole; no spacer.
      {"ls", "/home/p/src", "/home/p", 20, false, {repeat("\u2500", 20), "~/src \u276f ls"}},
      // No folder: the mark alone.
      {"ls", "", "/home/p", 20, false, {repeat("\u2500", 20), "\u276f ls"}},
      // CR LF and LF split lines; a final LF gives a last line of two spaces.
      {"a\r\nb\n", "/w", "", 20, false, {repeat("\u2500", 20), "/w \u276f a", "  b", "  "}},
      // Below 12 columns the block is 12 wide and every line is cut to 12
      // characters; a folder keeps at least 6.
      {"echo hello world\nsecond line here",
       "/home/p/somewhere",
       "/home/p",
       10,
       false,
       {repeat("\u2500", 12), "\u2026where \u276f ech", "  second lin"}},
      // Characters are counted, not bytes.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "",
       "",
       12,
       false,
       {repeat("\u2500", 12),
        "\u276f \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
      // Room for the folder: 40 columns, a 30-character command leaves 7.
      {std::string(30, 'x'),
       "/a/b/c/d/e/f/g/h",
       "",
       40,
       false,
       {repeat("\u2500", 40), "\u2026/f/g/h \u276f " + std::string(30, 'x')}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(block_lines(c.shown, c.cwd, c.home, c.cols, c.spacer, accent)), c.want)
        << c.shown;
}

TEST(Block, LineIsBlank) {
  struct Case {
    std::string text;
    std::size_t n;
    bool blank;
  } cases[] = {
      {"a\n  \nb\n", 0, false}, {"a\n  \nb\n", 1, true}, {"a\n  \nb\n", 2, false},
      {"a\n  \nb\n", 3, true},  // past the end; a final LF adds no line
      {"a\r\n\t\r\n", 1, true}, {"", 0, true},           {" \u00a0\u3000", 0, true},
      {"x", 0, false},          {"\n\nz", 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line_is_blank(c.text, c.n), c.blank) << c.text << " " << c.n;
}

}  // namespace
