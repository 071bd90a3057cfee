// Kept shells draw in the app's terminal colours: the fake helper starts a
// real vsl-keeper-host, the drawer attaches to it, and the screen frames
// that reach the page carry the colours the app's own terminals draw with.
#include <gtest/gtest.h>

#include "kept/shells.h"
#include "kept/theme.h"
#include "real_shell.h"
#include "term/palette.h"

namespace {

using namespace kept_test;

TEST(PaletteRequest, CarriesTheThemesColours) {
  const auto& theme = vsl_term::palette::theme("tidewell");
  vsl_term::palette::Palette p{&theme, theme.ansi(), 2};
  p.ansi[15] = 0x102030;
  json want = json::parse(R"({"t":"palette","dark":true,
    "ansi16":[[12,12,16],[192,112,112],[112,160,120],[192,168,96],[112,144,184],[160,128,168],
              [96,160,160],[184,182,176],[88,88,88],[216,136,136],[144,192,152],[216,200,128],
              [144,176,208],[192,160,200],[136,192,192],[16,32,48]],
    "bg":[12,12,16],"fg":[232,230,227],"panel":[28,28,34],"accent":[232,230,227]})");
  EXPECT_EQ(kept::palette_request(p), want);
}

using KeptTheme = RealShell;

TEST_F(KeptTheme, AnAttachedShellDrawsInTheAppsTerminalColours) {
  auto page = std::make_shared<Page>();
  const auto id = open_attached(60, 8, page);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(eventually([&] { return page->frame_count() > 0; }));
  // Plain text, ANSI red and reverse video on the default colours; the
  // shell's echo of the command does not spell the words.
  const std::string line = "PLAIN RED INVERSE";
  ASSERT_EQ(
      call(kDrawerView, "kept_write",
           {{"id", id},
            {"data", "printf 'PLA%sN \\033[31mRE%s\\033[0m \\033[7mINVER%sE\\033[0m\\n' I D S\r"}}),
      json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return row_of(painted(*page), line).has_value(); }))
      << painted(*page).text();

  const auto& theme = *vsl_term::palette::active().theme;
  const auto cells = *row_of(painted(*page), line);
  struct Case {
    const char* what;
    std::size_t col;
    std::uint32_t fg, bg;
  } cases[] = {
      {"plain text", 0, theme.foreground(), frame_reader::Canvas::kDefault},
      {"ANSI red", 6, vsl_term::palette::active().ansi[1], frame_reader::Canvas::kDefault},
      {"reverse video", 10, theme.background(), theme.foreground()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cells[c.col].fg, c.fg) << c.what << std::hex << " got " << cells[c.col].fg;
    EXPECT_EQ(cells[c.col].bg, c.bg) << c.what << std::hex << " got " << cells[c.col].bg;
  }
}

}  // namespace
