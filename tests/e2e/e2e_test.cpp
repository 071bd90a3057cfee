// The app end to end: first start, settings, kept shells in the drawer,
// painting, holes, the line editor's keys, the end from outside and the tray.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, FirstStartAsksWhereAndTheTypedAddressMovesTheWindowToTheServersPage) {
  start_server();
  start_app();
  ASSERT_TRUE(logged("start: no server chosen yet: asking where Ombrel is")) << slurp(log());
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  std::this_thread::sleep_for(1s);  // the screen's first paint
  screenshot("1-where");
  // The address field of "Your own server, or your team's".
  click(600, 282);
  type(origin);
  key("Return");
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  EXPECT_EQ(json::parse(slurp(root / "data" / "prefs.json"))["server"], origin);
  ASSERT_TRUE(reported("loaded"));
  EXPECT_EQ(reports("loaded").front(), "/");
  expect_facts();
  screenshot("2-server-page");

  // The link to the server's other page, by its key on the page (a click in
  // the page's blank head gives the page the keys first): the window follows
  // it and the page there is a server page too.
  click(1000, 130);
  key("n");
  ASSERT_TRUE(wait_until([&] {
    for (const auto& page : reports("loaded"))
      if (page == "/other") return true;
    return false;
  })) << slurp(root / "report.jsonl");
  ASSERT_TRUE(reported("app_info", 2));
  EXPECT_EQ(reports("app_info").back()["ok"]["app"], "Ombrel");

  // A click in the left box opens a card terminal there: the fake helper's
  // card session.
  click(300, 500);
  ASSERT_TRUE(reported("card_term_show")) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("card_term_show").front(), (json{{"ok", nullptr}}));
  EXPECT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  std::this_thread::sleep_for(2s);  // the card session's first lines
  screenshot("2b-card-terminal");
  stop_app();
}

// One stray comma in prefs.json: the next start keeps the person's file
// aside whole, names it in the log and among the app's problems (once), and
// asks where Ombrel is again, as on a first start.
TEST_F(EndToEnd, AnUnreadableSettingsFileIsKeptAsideAndTheServerIsAskedForAgain) {
  start_server();
  const std::string broken = "{\"server\":\"" + origin + "\",}";
  std::ofstream(root / "data" / "prefs.json") << broken;
  start_app();
  ASSERT_TRUE(logged("start: no server chosen yet: asking where Ombrel is")) << slurp(log());
  const fs::path kept = root / "data" / "prefs.json.unread";
  EXPECT_EQ(slurp(kept), broken);
  const std::string told = "problem: prefs: The app's settings could not be read: They are kept as " +
                           kept.string() + "; the app starts again from its defaults.";
  EXPECT_TRUE(logged(told)) << slurp(log());
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  std::this_thread::sleep_for(1s);  // the screen's first paint
  screenshot("11-settings-kept-aside");
  const auto now = json::parse(slurp(root / "data" / "prefs.json"));
  EXPECT_TRUE(now["server"].is_null()) << now.dump();
  // It waits among the problems for the server's page to show it.
  const auto waiting = [&] {
    auto list = json::parse(slurp(root / "data" / "app-problems.json"), nullptr, false);
    int found = 0;
    for (const auto& p : list.is_array() ? list : json::array())
      if (p.value("where", "") == "prefs" && p.value("detail", "").find(kept.string()) != std::string::npos)
        ++found;
    return found;
  };
  EXPECT_EQ(waiting(), 1) << slurp(root / "data" / "app-problems.json");
  stop_app();

  // The next start reads the file it wrote: nothing more is set aside or told.
  const auto before = slurp(log()).size();
  start_app();
  ASSERT_TRUE(wait_until([&] {
    return log_since(before).find("window main: loaded the app's own screens") != std::string::npos;
  })) << log_since(before);
  stop_app();
  const auto all = slurp(log());
  EXPECT_EQ(all.find(told), all.rfind(told)) << all;
  EXPECT_EQ(waiting(), 1);
  EXPECT_FALSE(fs::exists(root / "data" / "prefs.json.unread-2"));
}

TEST_F(EndToEnd, TheDrawersKeptShellOutlivesTheAppAndTheNextStartShowsItAgain) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  expect_facts();
  // The first page opens the drawer itself; the drawer's page opens a shell.
  ASSERT_TRUE(reported("drawer_term_show")) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("drawer_term_show").front(), (json{{"ok", nullptr}}));
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  // The drawer lies over the right half of the page.
  click(900, 500);
  type("echo e2e-$((6*7))");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "e2e-42")) << shell_text(1);
  std::this_thread::sleep_for(500ms);  // the view's paint of the frame
  screenshot("3-drawer-shell");
  const auto hosts = keeper_hosts();
  ASSERT_EQ(hosts.size(), 1u);

  stop_app();
  EXPECT_NE(slurp(log()).find("kept: let go of the terminals (Ombrel is quitting); they keep running"),
            std::string::npos)
      << slurp(log());
  EXPECT_EQ(kill(hosts[0], 0), 0) << "the kept shell's host ended with the app";
  EXPECT_EQ(keeper_hosts(), hosts);

  // The next start shows the same shell in the drawer: no new one starts,
  // and what is typed now lands in shell 1.
  const auto before = slurp(log()).size();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(reported("drawer_term_show", 2));
  ASSERT_TRUE(logged("kept: the drawer's view was laid over the page")) << log_since(before);
  // The drawer's page attaches to the shells it finds; keys typed before
  // that have no shell to go to.
  ASSERT_TRUE(shell_watched(1));
  click(900, 500);
  type("echo again-$((5*5))");
  key("Return");
  EXPECT_TRUE(shell_shows(1, "again-25")) << shell_text(1);
  EXPECT_TRUE(shell_shows(1, "e2e-42")) << shell_text(1);
  EXPECT_EQ(log_since(before).find("kept: shell 2 started"), std::string::npos) << log_since(before);
  EXPECT_EQ(keeper_hosts(), hosts);
  std::this_thread::sleep_for(500ms);
  screenshot("4-drawer-adopted");

  // `exit` in this last shell ends it with nothing running in it: the last
  // state its views hear names no program (so the drawer does not say a
  // program ran when it ended), and the log says it ended by itself.
  std::vector<json> said;
  std::mutex said_mu;
  auto watcher = vsl_keeper::client::Conn::connect(
      root / "data" / "keeper" / "1.sock", "viewer", "e2e-test", [&](vsl_keeper::client::Event e) {
        if (auto* m = std::get_if<vsl_keeper::client::Json>(&e)) {
          std::lock_guard lock(said_mu);
          said.push_back(m->message);
        }
      });
  ASSERT_TRUE(watcher);
  click(900, 500);
  type("exit");
  key("Return");
  ASSERT_TRUE(logged("kept: shell 1 ended by itself or from outside (exit code 0)")) << log_since(before);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(said_mu);
    return !said.empty() && said.back().value("t", "") == "exit";
  }));
  {
    std::lock_guard lock(said_mu);
    std::vector<json> shells;
    for (const auto& m : said)
      if (m.value("t", "") == "shell") shells.push_back(m);
    ASSERT_FALSE(shells.empty()) << json(said).dump();
    EXPECT_EQ(shells.back()["program"], false) << json(said).dump();
  }
  std::this_thread::sleep_for(500ms);
  screenshot("5-drawer-after-exit");
  stop_app();
}

TEST_F(EndToEnd, TheDrawersOwnKeysOpenATabAndASplitEachWithItsShellAndTheNextStartShowsThemAgain) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  click(900, 500);

  // Ctrl+Shift+T: a new tab in front, with a shell of its own and the keys.
  key("ctrl+shift+t");
  ASSERT_TRUE(logged("kept: shell 2 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(2));
  type("echo tab-$((2+3))");
  key("Return");
  ASSERT_TRUE(shell_shows(2, "tab-5")) << shell_text(2);
  EXPECT_EQ(shell_text(1).find("tab-5"), std::string::npos) << shell_text(1);

  // Ctrl+Shift+D: that tab split side by side, the new right half focused.
  key("ctrl+shift+d");
  ASSERT_TRUE(logged("kept: shell 3 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(3));
  type("echo split-$((3+4))");
  key("Return");
  ASSERT_TRUE(shell_shows(3, "split-7")) << shell_text(3);
  EXPECT_EQ(shell_text(2).find("split-7"), std::string::npos) << shell_text(2);

  const json two_tabs = {
      {"tabs", {{{{"pane", 1}}, 1}, {{{"dir", "h"}, {"a", {{"pane", 2}}}, {"b", {{"pane", 3}}}}, 3}}},
      {"front", 1}};
  ASSERT_TRUE(wait_until([&] { return drawer_layout() == two_tabs; }, 5s)) << drawer_layout().dump();
  std::this_thread::sleep_for(500ms);  // the views' paint of their frames
  screenshot("7-drawer-tab-and-split");
  const auto hosts = keeper_hosts();
  ASSERT_EQ(hosts.size(), 3u);

  // The next start shows the second tab in front again, split as it was: its
  // left half types into shell 2 and its right half into shell 3.
  stop_app();
  const auto before = slurp(log()).size();
  start_app();
  ASSERT_TRUE(logged("kept: the drawer's view was laid over the page")) << log_since(before);
  ASSERT_TRUE(shell_watched(2));
  ASSERT_TRUE(shell_watched(3));
  EXPECT_EQ(drawer_layout(), two_tabs);
  click(750, 500);
  type("echo left-$((1+1))");
  key("Return");
  EXPECT_TRUE(shell_shows(2, "left-2")) << shell_text(2);
  click(1050, 500);
  type("echo right-$((2+2))");
  key("Return");
  EXPECT_TRUE(shell_shows(3, "right-4")) << shell_text(3);
  EXPECT_EQ(shell_text(3).find("left-2"), std::string::npos) << shell_text(3);
  EXPECT_EQ(shell_text(2).find("right-4"), std::string::npos) << shell_text(2);
  std::this_thread::sleep_for(500ms);
  screenshot("8-drawer-restored");
  EXPECT_TRUE(wait_until([&] { return drawer_layout() == two_tabs; }, 5s)) << drawer_layout().dump();
  EXPECT_EQ(log_since(before).find("kept: shell 4 started"), std::string::npos) << log_since(before);
  EXPECT_EQ(keeper_hosts(), hosts);
  stop_app();
}

TEST_F(EndToEnd, TheServersWorkspaceBringsAnotherComputersShellToTheDrawerWhichWritesBackAndOrders) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));

  // The page hands over a workspace whose one tab, opened for this
  // computer, holds another computer's shell: the drawer brings that tab to
  // the front beside its own shell's, and writes back that shell 1 waits
  // for its place in the workspace.
  const std::string backup = "00000000-0000-4000-8000-000000000050";
  click(1000, 130);
  key("w");
  ASSERT_TRUE(reported("drawer_workspace")) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("drawer_workspace").front(), (json{{"ok", nullptr}}));
  ASSERT_TRUE(reported("workspace-write")) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("workspace-write").front(), (json{{"layout", nullptr}, {"version", 1}, {"waiting", true}}));
  const json merged = {{"tabs", {{{{"pane", backup}}, backup}, {{{"pane", 1}}, 1}}}, {"front", 0}};
  ASSERT_TRUE(wait_until([&] { return drawer_layout() == merged; }, 5s)) << drawer_layout().dump();
  std::this_thread::sleep_for(500ms);
  screenshot("9-drawer-workspace");

  // Closing that pane is an order to the page, which answers in words.
  click(900, 500);
  key("ctrl+shift+w");
  ASSERT_TRUE(reported("drawer-order")) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("drawer-order").front(), (json{{"what", "close"}, {"terminal", backup}}));
  ASSERT_TRUE(reported("drawer_order_said"));
  EXPECT_EQ(reports("drawer_order_said").front(), (json{{"ok", nullptr}}));
  std::this_thread::sleep_for(500ms);
  screenshot("10-drawer-order-said");
  EXPECT_EQ(drawer_layout(), merged) << "the pane goes only when the workspace drops it";
  EXPECT_TRUE(reports("refused-listen").empty()) << slurp(root / "report.jsonl");
  stop_app();
}

TEST_F(EndToEnd, AServerThatIsAwayGivesUnreachableAndTryingAgainOnceItIsBackShowsItsPage) {
  start_server();
  choose_server();
  const int chosen = port();
  stop_server();
  start_app();
  ASSERT_TRUE(logged("server: " + origin + ": Nothing")) << slurp(log());
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  std::this_thread::sleep_for(1s);
  screenshot("5-unreachable");
  EXPECT_EQ(slurp(log()).find("start: reached"), std::string::npos);

  start_server(chosen);
  // "Try again" of the "Can't reach your Ombrel" screen.
  click(775, 317);
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  expect_facts();
  screenshot("6-back");
  stop_app();
}

// The screen's pixels, for reading what a terminal view painted.
class Pixels {
 public:
  Pixels() {
    GdkWindow* screen = gdk_get_default_root_window();
    shot_ = gdk_pixbuf_get_from_window(screen, 0, 0, gdk_window_get_width(screen),
                                       gdk_window_get_height(screen));
  }
  ~Pixels() {
    if (shot_) g_object_unref(shot_);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  bool ok() const { return shot_ != nullptr; }

  std::uint32_t at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(shot_) + y * gdk_pixbuf_get_rowstride(shot_) +
                      x * gdk_pixbuf_get_n_channels(shot_);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
  // The bounding box of the pixels of exactly `rgb` with x in [x0, x1).
  std::optional<std::array<int, 4>> box_of(std::uint32_t rgb, int x0, int x1) const {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = 0; y < gdk_pixbuf_get_height(shot_); ++y)
      for (int x = x0; x < std::min(x1, gdk_pixbuf_get_width(shot_)); ++x)
        if (at(x, y) == rgb) {
          left = std::min(left, x), top = std::min(top, y);
          right = std::max(right, x), bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return std::array<int, 4>{left, top, right - left + 1, bottom - top + 1};
  }

 private:
  GdkPixbuf* shot_ = nullptr;
};

// What one terminal view shows of kTestScreen, read from the screen's pixels:
// the marker's two cells give the grid's origin and cell size.
class PaintedCells {
 public:
  PaintedCells(const Pixels& px, std::array<int, 4> marker)
      : px_(px), x0_(marker[0]), y0_(marker[1]), cw_(marker[2] / 2), ch_(marker[3]) {}
  int cw() const { return cw_; }
  int ch() const { return ch_; }
  std::uint32_t centre(int col, int row) const {
    return px_.at(x0_ + col * cw_ + cw_ / 2, y0_ + row * ch_ + ch_ / 2);
  }
  // Pixels of cells [col, col + n) of a row that differ from `bg`, as rows of '#' and '.'.
  std::vector<std::string> lit(int col, int n, int row, std::uint32_t bg) const {
    std::vector<std::string> out;
    for (int y = 0; y < ch_; ++y) {
      std::string line;
      for (int x = 0; x < n * cw_; ++x)
        line += px_.at(x0_ + col * cw_ + x, y0_ + row * ch_ + y) == bg ? '.' : '#';
      out.push_back(line);
    }
    return out;
  }
  // Pixels of a cell whose channels spread widely: colour, not grey.
  int coloured(int col, int n, int row) const {
    int count = 0;
    for (int y = 0; y < ch_; ++y)
      for (int x = 0; x < n * cw_; ++x) {
        const std::uint32_t c = px_.at(x0_ + col * cw_ + x, y0_ + row * ch_ + y);
        const int r = int(c >> 16), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
        count += std::max({r, g, b}) - std::min({r, g, b}) > 60;
      }
    return count;
  }
  // The first and last rows differing from `bg` in the middle column of a
  // cell, from its top to the middle of the row below.
  std::pair<int, int> lit_span(int col, int row, std::uint32_t bg) const {
    const int x = x0_ + col * cw_ + cw_ / 2;
    int first = -1, last = -1;
    for (int y = y0_ + row * ch_; y < y0_ + (row + 1) * ch_ + ch_ / 2; ++y)
      if (px_.at(x, y) != bg) {
        if (first < 0) first = y;
        last = y;
      }
    return {first, last};
  }
  double brightness(int col, int row) const {
    double sum = 0;
    for (int y = 0; y < ch_; ++y)
      for (int x = 0; x < cw_; ++x) {
        const std::uint32_t c = px_.at(x0_ + col * cw_ + x, y0_ + row * ch_ + y);
        sum += double((c >> 16) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
      }
    return sum / (cw_ * ch_);
  }

 private:
  const Pixels& px_;
  int x0_, y0_, cw_, ch_;
};

// Row 0: the marker's two cells, a reverse-video bar from column 2 to 8, a
// full block in the default colours at column 10. Row 1: an emoji, two CJK
// characters, the lower quarter block, the three shades and a full block.
std::string test_screen(const std::string& marker_sgr) {
  return "\x1b[" + marker_sgr +
         "m  \x1b[0m\x1b[7m INVERS\x1b[0m \xe2\x96\x88\r\n"
         "\xf0\x9f\x98\x80\xe4\xb8\xad\xe6\x96\x87\xe2\x96\x82\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93"
         "\xe2\x96\x88\r\n";
}

void expect_painted(const PaintedCells& cells, const std::string& view) {
  const std::uint32_t bg = cells.centre(16, 1), fg = cells.centre(10, 0);
  ASSERT_NE(fg, bg) << view;
  EXPECT_EQ(cells.centre(2, 0), fg) << view << ": the reverse bar's background is the foreground";
  EXPECT_GT(cells.coloured(0, 2, 1), 10) << view << ": the emoji is in colour";
  const auto zhong = cells.lit(2, 2, 1, bg), wen = cells.lit(4, 2, 1, bg);
  EXPECT_NE(zhong, wen) << view << ": CJK characters are drawn, not the same missing-glyph box";
  EXPECT_NE(std::count(zhong.begin(), zhong.end(), std::string(std::size_t(cells.cw() * 2), '.')),
            cells.ch())
      << view;
  // The quarter block against the full one on its row: the same bottom, a
  // quarter of the height.
  const auto [full_top, full_bottom] = cells.lit_span(10, 1, bg);
  const auto [low_top, low_bottom] = cells.lit_span(6, 1, bg);
  ASSERT_GE(full_top, 0) << view;
  ASSERT_GE(low_top, 0) << view;
  EXPECT_EQ(low_bottom, full_bottom) << view;
  const double share = double(low_bottom - low_top + 1) / (full_bottom - full_top + 1);
  EXPECT_GT(share, 0.18) << view;
  EXPECT_LT(share, 0.34) << view;
  const double light = cells.brightness(7, 1), medium = cells.brightness(8, 1),
               dark = cells.brightness(9, 1);
  EXPECT_GT(medium - light, 20) << view << " " << light << " " << medium << " " << dark;
  EXPECT_GT(dark - medium, 20) << view << " " << light << " " << medium << " " << dark;
}

// The drawer's kept shell and a card terminal paint what the engines made of
// a program's output: reverse video, an emoji, CJK text, blocks and shades.
TEST_F(EndToEnd, TerminalViewsPaintReverseVideoEmojiCjkBlocksAndShades) {
  const fs::path say_now = root / "say-now";
  std::ofstream(root / "scenario.json")
      << json{{"open",
               {{"tick_ms", 100},
                {"end_on", say_now.string()},
                {"say", "\x1b[2J\x1b[H" + test_screen("48;2;0;255;0")}}}}
             .dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  // The shell keeps the person's prompt: one blank, so nothing but the
  // screen is drawn under it.
  std::ofstream(root / "person" / ".bashrc") << "PS1=' '\n";
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  // The kept shell in the drawer, on the right half.
  click(900, 500);
  std::string line = "clear; printf \"";
  for (unsigned char ch : test_screen("48;2;255;0;255")) {
    char oct[8];
    std::snprintf(oct, sizeof oct, "\\%03o", ch);
    line += ch >= 0x80 || ch < 0x20 ? std::string(oct) : std::string(1, char(ch));
  }
  type(line + "\"");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "INVERS")) << shell_text(1);
  // The card terminal in the left box: its session prints the same screen.
  click(300, 500);
  ASSERT_TRUE(reported("card_term_show")) << slurp(root / "report.jsonl");
  ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  std::ofstream(say_now) << "";
  // Both views have painted the screen once each shows its marker and the
  // full block that ends its second row.
  auto shown = [](const Pixels& px, std::uint32_t marker, int x0, int x1) {
    const auto box = px.box_of(marker, x0, x1);
    if (!box || (*box)[2] < 2) return false;
    const PaintedCells cells(px, *box);
    return cells.centre(10, 1) == cells.centre(10, 0);
  };
  ASSERT_TRUE(wait_until([&] {
    const Pixels px;
    return px.ok() && shown(px, 0xFF00FF, 640, 1280) && shown(px, 0x00FF00, 0, 640);
  })) << "the views did not paint the screen";
  screenshot("terminal-pixels");

  const Pixels px;
  const auto kept = px.box_of(0xFF00FF, 640, 1280);
  ASSERT_TRUE(kept) << "no marker in the drawer";
  expect_painted(PaintedCells(px, *kept), "kept view");
  const auto card = px.box_of(0x00FF00, 0, 640);
  ASSERT_TRUE(card) << "no marker in the card terminal";
  expect_painted(PaintedCells(px, *card), "card view");
  stop_app();
}

// Each terminal view leaves its hole to the page under it: the page's colour
// shows through the whole hole and a click there is the page's, while a click
// just beside the hole is the terminal's, whose keys then go to it: the
// drawer's kept shell, and the card's program, which the card steps into.
TEST_F(EndToEnd, AClickThroughATerminalViewsHoleIsThePagesAndOneBesideItTheTerminals) {
  const fs::path record = root / "helper.jsonl";
  std::ofstream(root / "scenario.json") << json{{"record", record.string()}}.dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  start_server(0, {"--card", "stand-in#1", "--holes"});
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  ASSERT_TRUE(reported("hole", 2)) << slurp(root / "report.jsonl");
  const auto helper_read = [&](const std::string& line) {
    return wait_until([&] {
      std::istringstream in(slurp(record));
      for (std::string l; std::getline(in, l);)
        if (json::parse(l, nullptr, false).value("line", "") == line) return true;
      return false;
    });
  };
  struct View {
    std::string box;
    std::uint32_t colour;  // the hole's, on the page
    std::string typed;
    std::function<bool()> took_keys;
  } views[] = {
      {"drawer", 0x0080FF, "echo through-$((6*7))", [&] { return shell_shows(1, "through-42"); }},
      {"card", 0xFF8000, "card-keys", [&] { return helper_read("card-keys"); }},
  };
  std::vector<json> clicks;
  for (const auto& v : views) {
    json hole;
    for (const auto& h : reports("hole"))
      if (h["box"] == v.box) hole = h["rect"];
    ASSERT_TRUE(hole.is_object()) << v.box;
    // Where the page's colour shows on the screen: the whole hole.
    std::optional<std::array<int, 4>> seen;
    const bool shows = wait_until([&] {
      const Pixels px;
      seen = px.ok() ? px.box_of(v.colour, 0, 1280) : std::nullopt;
      return seen && (*seen)[2] == hole["width"] && (*seen)[3] == hole["height"];
    }, 20s);
    screenshot("hole-" + v.box);
    ASSERT_TRUE(shows) << v.box << ": the hole " << hole.dump() << " shows "
                       << (seen ? json(*seen).dump() : "nothing");
    const auto [x, y, width, height] = *seen;

    press_on_screen(x + width / 2, y + height / 2);
    clicks.push_back(v.box + "-hole");
    ASSERT_TRUE(wait_until([&] { return reports("page-click") == clicks; }, 10s))
        << v.box << ": " << json(reports("page-click")).dump();

    press_on_screen(x - 12, y + height / 2);
    type(v.typed);
    key("Return");
    EXPECT_TRUE(v.took_keys()) << v.box << ": the click beside the hole did not reach the terminal";
  }
  EXPECT_EQ(reports("page-click"), clicks) << "a click beside a hole reached the page";
  stop_app();
}

// The keys a shell's line editor needs reach the drawer's shell; the app's
// commands take Control+Shift with their key there.
TEST_F(EndToEnd, TheDrawersShellGetsTheLineEditorsKeysAndControlShiftRunsTheAppsCommands) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  click(900, 500);
  // Ctrl+Shift+K opens the palette over the shell, showing the shell's keys.
  key("ctrl+shift+k");
  std::this_thread::sleep_for(500ms);
  screenshot("10-palette-from-the-shell");
  // Escape closes it, and keys typed at once after it reach the shell.
  key("Escape");

  // Ctrl+R: bash's history search, left with Ctrl+G.
  key("ctrl+r");
  ASSERT_TRUE(shell_shows(1, "reverse-i-search")) << shell_text(1);
  key("ctrl+g");
  // Ctrl+K: the rest of the line goes.
  type("echo kept-$((2+2)) cut-$((3+3))");
  for (int i = 0; i < 13; ++i) key("Left");
  key("ctrl+k");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "\nkept-4")) << shell_text(1);
  EXPECT_EQ(shell_text(1).find("cut-6"), std::string::npos) << shell_text(1);
  // Ctrl+/ undoes the typing (US, as xterm writes it); Ctrl+W rubs out a word.
  type("echo undone-$((5+5))");
  for (int i = 0; i < 12; ++i) key("ctrl+slash");
  type("echo word-$((4+4)) extra");
  key("ctrl+w");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "\nword-8")) << shell_text(1);
  EXPECT_EQ(shell_text(1).find("undone"), std::string::npos) << shell_text(1);
  EXPECT_EQ(shell_text(1).find("extra"), std::string::npos) << shell_text(1);
  // Ctrl+Q, Ctrl+=, Ctrl+0, Ctrl+, and Ctrl+` leave the app and its drawer
  // as they are and write what xterm writes: XON, "=", "0", "," and NUL.
  type("echo still-");
  for (const char* k : {"ctrl+q", "ctrl+equal", "ctrl+0", "ctrl+comma", "ctrl+grave"}) key(k);
  type("$((6+1))");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "\nstill-=0,7")) << shell_text(1);
  EXPECT_EQ(kill(app, 0), 0) << "the app ended";
  std::this_thread::sleep_for(500ms);  // the view's paint of the frame
  screenshot("11-shell-keys");

  // Ctrl+Shift+R is the menu's Reload there, and the log names that key.
  const auto before = slurp(log()).size();
  key("ctrl+shift+r");
  EXPECT_TRUE(logged("window main: reload from the menu (Ctrl+Shift+R)")) << log_since(before);
  stop_app();
}

// The end from outside while the helpers hang: the app waits 20 s for
// them, says so, and ends. Each stop takes its keeper's whole grace (the
// helpers neither answer "stop" nor go on SIGTERM), and they are stopped one
// after another: this server's and two others' take longer than the wait.
// (The fake's front door is too old to be used, so each runs on its own.)
// Only the three together outlast the wait, so the end comes once all run.
TEST_F(EndToEnd, EndedByTheSystemWhileTheHelpersHangTheAppWaitsForThemAtMostTwentySeconds) {
  const fs::path record = root / "helper.jsonl";
  std::ofstream(root / "scenario.json") << json{
      {"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}}},
      {"stubborn", true},
      {"answers", {{"stop", {{"silent", true}}}}},
      {"record", record.string()}}.dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  start_server();
  std::ofstream(root / "data" / "prefs.json")
      << json{{"server", origin},
              {"others", {{{"origin", "http://127.0.0.1:1"}, {"name", "One"}},
                          {{"origin", "http://127.0.0.1:2"}, {"name", "Two"}}}}}
             .dump();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(logged("ombrels: started the helper for Two")) << slurp(log());
  // The front door the app tries first is too old, and its stop (some 8 s,
  // for it hangs too) comes before the app starts each helper itself; its
  // report of the first helper has already logged "helper: running", and
  // "started the helper" is told as a keeper starts, before its helper runs.
  // A helper not yet running when the end comes has nothing to wait for.
  const auto helpers_running = [&] {
    std::set<int> pids;
    std::istringstream in(slurp(record));
    for (std::string l; std::getline(in, l);)
      if (auto r = json::parse(l, nullptr, false);
          r.contains("argv") && r["argv"] == json{"run", "--app"})
        pids.insert(r.value("pid", 0));
    return pids.size();
  };
  ASSERT_TRUE(wait_until([&] { return helpers_running() == 3; })) << slurp(record) << slurp(log());

  ASSERT_EQ(kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 60s), 0) << slurp(log());
  app = -1;
  const std::string text = slurp(log());
  EXPECT_NE(text.find("quit: the windows are away\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quit: the helpers took too long to stop; the app ends without them\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("quit: the helpers have stopped"), std::string::npos) << text;
}

// The desktop's tray, played by the stand-in tray host on a session bus of
// the test's own (see CMakeLists.txt): the app's item registers, its menu
// reads as the person sees it, and "Quit Ombrel" while agents work asks
// first; Cancel keeps the app, Quit ends it and its kept shells run on.
class TrayHost : public EndToEnd {
 protected:
  fs::path tray() const {
    return fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests" / "fakes" / "tray_host" /
           "fake-tray-host";
  }
  // The item the app registered, as the tray host recorded it.
  std::string item() const {
    std::string found;
    wait_until([&] {
      std::istringstream in(slurp(root / "tray.rec"));
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("item ")) found = line.substr(5);
      return !found.empty();
    });
    return found;
  }
  // The quit question's window, or "" when none shows.
  std::string shown_question() const {
    return sh_out("xdotool search --all --onlyvisible --pid " + std::to_string(app) +
                  " --name '^Quit Ombrel[?]$' 2>/dev/null | head -1");
  }
  std::string question() const {
    std::string w;
    wait_until([&] { return !(w = shown_question()).empty(); }, 10s);
    return w;
  }
  // Answers the question from the keyboard, as its window has the focus:
  // Escape cancels, Return takes the default, Quit.
  void answer(const std::string& window, bool quit) {
    ASSERT_TRUE(sh("xdotool windowactivate --sync " + window + " key " +
                   (quit ? "Return" : "Escape")));
  }
  pid_t host_watch = -1;
  void TearDown() override {
    if (host_watch > 0) {
      kill(host_watch, SIGTERM);
      waitpid(host_watch, nullptr, 0);
    }
    EndToEnd::TearDown();
  }
};

TEST_F(TrayHost, QuitFromTheTrayAsksWhileAgentsWorkAndLeavesTheKeptShellsRunning) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) GTEST_SKIP() << "needs a session bus of its own";
  host_watch = spawn({tray().string(), "watch", (root / "tray.rec").string()},
                     {{"DBUS_SESSION_BUS_ADDRESS", bus}}, root / "tray.out");
  ASSERT_TRUE(wait_until([&] { return slurp(root / "tray.rec").starts_with("ready\n"); }, 10s))
      << slurp(root / "tray.out");

  std::ofstream(root / "scenario.json")
      << json{{"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}, {"working", 2}}}}
             .dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  const auto hosts = keeper_hosts();
  ASSERT_EQ(hosts.size(), 1u);

  const std::string icon = item();
  ASSERT_FALSE(icon.empty()) << slurp(root / "tray.rec");
  const std::string menu_cmd = tray().string() + " menu '" + icon + "'";
  ASSERT_TRUE(wait_until([&] { return sh_out(menu_cmd).find("2 agents working") != std::string::npos; },
                         10s))
      << sh_out(menu_cmd);
  const std::string menu = sh_out(menu_cmd);
  for (const char* entry : {"\tOpen Ombrel\n", "\tStart at log-in\n", "\tChange server…\n"})
    EXPECT_NE(menu.find(entry), std::string::npos) << entry << " in\n" << menu;
  EXPECT_TRUE(menu.ends_with("\tQuit Ombrel")) << menu;

  const std::string quit = tray().string() + " click '" + icon + "' 'Quit Ombrel'";
  ASSERT_TRUE(sh(quit)) << menu;
  std::string asked = question();
  ASSERT_FALSE(asked.empty()) << "no quit question";
  std::this_thread::sleep_for(300ms);
  screenshot("tray-quit-question");
  answer(asked, false);
  ASSERT_TRUE(wait_until([&] { return shown_question().empty(); }, 10s));
  EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << "Cancel quit the app";

  ASSERT_TRUE(sh(quit));
  asked = question();
  ASSERT_FALSE(asked.empty()) << "no quit question the second time";
  answer(asked, true);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;
  EXPECT_NE(slurp(log()).find("kept: let go of the terminals (Ombrel is quitting); they keep running"),
            std::string::npos)
      << slurp(log());
  EXPECT_EQ(kill(hosts[0], 0), 0) << "the kept shell's host ended with the app";
}

// Keep-awake where nothing on the desktop takes the hold (no screen saver
// service on this bus): the submenu says so in the app's words, the
// service's own text only in the log. Once a screen saver answers, a hold of
// a thousand days that the shared switch names reads in days and hours.
TEST_F(TrayHost, KeepAwakeThatNothingHereTakesSaysSoAndALongHoldReadsInDays) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) GTEST_SKIP() << "needs a session bus of its own";
  host_watch = spawn({tray().string(), "watch", (root / "tray.rec").string()},
                     {{"DBUS_SESSION_BUS_ADDRESS", bus}}, root / "tray.out");
  ASSERT_TRUE(wait_until([&] { return slurp(root / "tray.rec").starts_with("ready\n"); }, 10s))
      << slurp(root / "tray.out");
  env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  const std::string icon = item();
  ASSERT_FALSE(icon.empty()) << slurp(root / "tray.rec");
  const std::string menu_cmd = tray().string() + " menu '" + icon + "'";
  // The first run keeps the computer awake until turned off, or tries to.
  ASSERT_TRUE(wait_until(
      [&] { return sh_out(menu_cmd).find("\tCaffeine: not available here\n") != std::string::npos; },
      10s))
      << sh_out(menu_cmd);
  const std::string menu = sh_out(menu_cmd);
  EXPECT_NE(menu.find("\tKeeping this computer awake is not available here\t(disabled)\n"),
            std::string::npos)
      << menu;
  EXPECT_EQ(menu.find("GDBus"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("org.freedesktop"), std::string::npos) << menu;
  EXPECT_TRUE(logged("caffeine: keeping this computer awake is not available here: "
                     "org.freedesktop.ScreenSaver.Inhibit: "))
      << slurp(log());

  // A screen saver answers now, and the switch names a deadline 1000 days,
  // 2 hours and 30 minutes away; the page listens by then.
  ASSERT_TRUE(reported("app_info")) << slurp(root / "report.jsonl");
  const fs::path saver = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests" / "fakes" /
                         "screensaver" / "fake-screensaver";
  const pid_t screensaver = spawn({saver.string(), (root / "saver.rec").string()},
                                  {{"DBUS_SESSION_BUS_ADDRESS", bus}}, root / "saver.out");
  ASSERT_TRUE(wait_until([&] { return slurp(root / "saver.rec").starts_with("ready\n"); }, 10s));
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const long long far = now_ms + ((1000LL * 24 + 2) * 3600 + 30 * 60) * 1000;
  const fs::path switch_file = root / "person" / ".local" / "share" / "vsl-caffeine" / "switch";
  std::ofstream(switch_file.string() + ".e2e") << "on " << far << "\n";
  fs::rename(switch_file.string() + ".e2e", switch_file);
  EXPECT_TRUE(wait_until(
      [&] { return sh_out(menu_cmd).find("\tCaffeine: on, 1000 d 2 h left\n") != std::string::npos; },
      10s))
      << sh_out(menu_cmd);
  ASSERT_TRUE(wait_until([&] {
    auto said = reports("caffeine");
    return !said.empty() && said.back()["active"] == true;
  })) << slurp(root / "report.jsonl");
  EXPECT_EQ(reports("caffeine").back()["label"], "1000d2h");
  stop_app();
  kill(screensaver, SIGTERM);
  waitpid(screensaver, nullptr, 0);
}

}  // namespace
