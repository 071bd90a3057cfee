// The main window as a Linux desktop shows it, with a window manager (run
// under openbox by e2e_main_window_openbox) and without one: one set of
// window controls, a frame that comes back where it was saved, a saved frame
// off the screen brought onto it, and the page repainted where a menu was.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

bool managed() {
  return !sh_out("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 'window id'").empty();
}

struct ScreenShot {
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> shot{nullptr, g_object_unref};
  int width = 0, height = 0;
  static ScreenShot of_screen() {
    ScreenShot p;
    GdkWindow* root = gdk_get_default_root_window();
    p.width = gdk_window_get_width(root);
    p.height = gdk_window_get_height(root);
    p.shot.reset(gdk_pixbuf_get_from_window(root, 0, 0, p.width, p.height));
    return p;
  }
  std::uint32_t at(int x, int y) const {
    const guchar* px = gdk_pixbuf_get_pixels(shot.get()) +
                       y * gdk_pixbuf_get_rowstride(shot.get()) +
                       x * gdk_pixbuf_get_n_channels(shot.get());
    return (px[0] << 16) | (px[1] << 8) | px[2];
  }
};

struct Changed {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  int count = 0;
};

// The pixels that change on their own while nothing is done: a blinking
// caret, an overlay scroll bar that comes and goes.
struct Restless {
  std::vector<bool> pixel;
  int width = 0;
  bool at(int x, int y) const { return !pixel.empty() && pixel[y * width + x]; }
};

// Where two shots of the screen differ, within the box `in` when one is
// given, leaving out the pixels that change on their own.
Changed differences(const ScreenShot& a, const ScreenShot& b, const Restless& restless = {},
                    const Changed* in = nullptr) {
  Changed box;
  const int left = in ? in->left : 0, top = in ? in->top : 0;
  const int right = in ? in->right : a.width - 1, bottom = in ? in->bottom : a.height - 1;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (a.at(x, y) != b.at(x, y) && !restless.at(x, y)) {
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
               std::max(box.bottom, y), box.count + 1};
      }
  return box;
}

// Watches the screen for `span` and gathers the pixels that changed.
Restless watch_restless(std::chrono::milliseconds span) {
  ScreenShot last = ScreenShot::of_screen();
  Restless r{std::vector<bool>(std::size_t(last.width) * last.height), last.width};
  for (auto end = std::chrono::steady_clock::now() + span;
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    ScreenShot now = ScreenShot::of_screen();
    for (int y = 0; y < now.height; ++y)
      for (int x = 0; x < now.width; ++x)
        if (last.at(x, y) != now.at(x, y)) r.pixel[y * r.width + x] = true;
    last = std::move(now);
  }
  return r;
}

// Pixels of the page's blue buttons: none before the page is drawn.
int bluish(const ScreenShot& s) {
  int n = 0;
  for (int y = 0; y < s.height; y += 2)
    for (int x = 0; x < s.width; x += 2) {
      const auto c = s.at(x, y);
      n += int(c & 0xFF) > int((c >> 16) & 0xFF) + 80;
    }
  return n * 4;
}

// The screen once the box `in` has stayed alike for a second and a half but
// for the restless pixels: time for any repaint of the app's own to come.
ScreenShot settled(const Restless& restless, const Changed& in) {
  ScreenShot last = ScreenShot::of_screen();
  int alike = 0;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       alike < 5 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(300ms);
    ScreenShot now = ScreenShot::of_screen();
    alike = differences(last, now, restless, &in).count == 0 ? alike + 1 : 0;
    last = std::move(now);
  }
  return last;
}

// Shows a window over the whole screen and takes it away again, so the X
// server asks every window below to repaint all of itself.
void expose_everything() {
  GdkWindow* root = gdk_get_default_root_window();
  GdkWindowAttr attr{};
  attr.window_type = GDK_WINDOW_TEMP;
  attr.wclass = GDK_INPUT_OUTPUT;
  attr.width = gdk_window_get_width(root);
  attr.height = gdk_window_get_height(root);
  GdkWindow* cover = gdk_window_new(root, &attr, 0);
  gdk_window_show(cover);
  gdk_display_sync(gdk_window_get_display(cover));
  gdk_window_destroy(cover);
  gdk_display_sync(gdk_display_get_default());
}

class MainWindow : public EndToEnd {
 protected:
  // The window manager of this test's display.
  static pid_t window_manager() {
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY") + '\0';
    for (pid_t pid : app_runs::processes([](const std::vector<std::string>& args) {
           return !args.empty() && fs::path(args[0]).filename() == "openbox";
         }))
      if (slurp("/proc/" + std::to_string(pid) + "/environ").find(display) != std::string::npos)
        return pid;
    return -1;
  }
  void write_prefs(const json& prefs) {
    std::ofstream(root / "data" / "prefs.json") << prefs.dump();
  }
  // The shot `s` as `<name>.png` beside the test's screenshots.
  void keep(const ScreenShot& s, const std::string& name) {
    const auto file = app_runs::screenshots_folder(root / "shots") / (name + ".png");
    EXPECT_TRUE(gdk_pixbuf_save(s.shot.get(), file.c_str(), "png", nullptr, nullptr)) << file;
  }
  json saved_frame() { return json::parse(slurp(root / "data" / "prefs.json"))["mainFrame"]; }
  // One run of the app on its own screens, ended from outside, which saves
  // the window's frame.
  void run_once() {
    const auto from = slurp(log()).size();
    start_app();
    ASSERT_TRUE(wait_until(
        [&] {
          return log_since(from).find("window main: loaded the app's own screens") !=
                 std::string::npos;
        },
        60s))
        << slurp(log());
    const auto w = window();
    ASSERT_FALSE(w.empty());
    // The window manager frames and places the window, and the app fits it
    // on the screen as it does: on a loaded machine that takes longer than
    // any fixed pause. A window that never gets there is the fault the
    // frame's check then shows.
    const auto screen = ScreenShot::of_screen();
    (void)wait_until(
        [&] {
          auto g = geometry(w);
          return g["X"] >= 0 && g["Y"] >= 0 && g["X"] + g["WIDTH"] <= screen.width &&
                 g["Y"] + g["HEIGHT"] <= screen.height;
        },
        10s);
    std::this_thread::sleep_for(500ms);  // for the app to take the last move
    stop_app();
  }
};

TEST_F(MainWindow, HasOneSetOfControls) {
  start_app();
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  const auto w = window();
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(1s);  // the screen's first paint
  screenshot(managed() ? "main-window-controls-wm" : "main-window-controls-bare");
  // The window manager's title bar sits outside the window, above its 800
  // px high content; a title bar of the window's own is inside it.
  const int height = geometry(w)["HEIGHT"];
  const std::string extents = sh_out("xprop -id " + w + " _NET_FRAME_EXTENTS");
  if (managed()) {
    EXPECT_EQ(height, 800);
    EXPECT_NE(extents.find(" = "), std::string::npos) << extents;
  } else {
    EXPECT_GT(height, 800 + 30) << "no title bar of the window's own";
  }
  stop_app();
}

TEST_F(MainWindow, ComesBackWithTheFrameItWasSavedWith) {
  const json frame{{"x", 195}, {"y", 62}, {"width", 1000}, {"height", 600}};
  write_prefs({{"mainFrame", frame}});
  for (int run = 0; run < 2; ++run) {
    run_once();
    EXPECT_EQ(saved_frame(), frame) << "run " << run;
  }
}

TEST_F(MainWindow, ASavedFrameOffTheScreenComesBackOnIt) {
  const ScreenShot screen = ScreenShot::of_screen();
  struct Case {
    json frame;
  } cases[] = {
      {{{"x", 190}, {"y", 40}, {"width", 1500}, {"height", 700}}},
      {{{"x", 100}, {"y", 100}, {"width", 900}, {"height", 1100}}},
      {{{"x", 900}, {"y", 800}, {"width", 800}, {"height", 600}}},
  };
  for (const auto& c : cases) {
    write_prefs({{"mainFrame", c.frame}});
    run_once();
    const json f = saved_frame();
    EXPECT_GE(f["x"].get<double>(), 0) << f;
    EXPECT_GE(f["y"].get<double>(), 0) << f;
    EXPECT_LE(f["x"].get<double>() + f["width"].get<double>(), screen.width) << f;
    EXPECT_LE(f["y"].get<double>() + f["height"].get<double>(), screen.height) << f;
  }
}

// Minimised by the window manager and brought back by the app (a second
// start, as from the desktop's launcher), the window is where it was.
TEST_F(MainWindow, AWindowMinimisedAndBroughtBackIsWhereItWas) {
  if (!managed()) GTEST_SKIP() << "nothing minimises a window without a window manager";
  const json frame{{"x", 140}, {"y", 90}, {"width", 900}, {"height", 600}};
  write_prefs({{"mainFrame", frame}});
  start_app();
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  const auto w = window();
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(1s);  // framed and placed
  const auto before = geometry(w);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(sh("xdotool windowminimize --sync " + w));
    const pid_t second =
        spawn({(root / "bin" / "ombrel-desktop").string()}, env, root / "second.out");
    EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second.out");
    ASSERT_TRUE(wait_until([&] {
      return !sh_out("xdotool search --onlyvisible --pid " + std::to_string(app) +
                     " --name '^Ombrel' 2>/dev/null")
                  .empty();
    })) << "the window did not come back";
    std::this_thread::sleep_for(1s);  // any move that follows
    const auto after = geometry(w);
    screenshot("main-window-brought-back");
    EXPECT_EQ(after.at("X"), before.at("X"));
    EXPECT_EQ(after.at("Y"), before.at("Y"));
    EXPECT_EQ(after.at("WIDTH"), before.at("WIDTH"));
    EXPECT_EQ(after.at("HEIGHT"), before.at("HEIGHT"));
  }
  stop_app();
  EXPECT_EQ(saved_frame(), frame);
}

// A window manager may apply the place the app asks for only after it has
// framed and placed the window itself, later than the app fits the frame
// it sees then: here the window manager is held while the app starts, and
// the saved frame is still brought onto the screen.
TEST_F(MainWindow, ASavedFrameOffTheScreenComesBackOnItWhenTheWindowManagerTakesItsTime) {
  if (!managed()) GTEST_SKIP() << "no window manager to wait for";
  const pid_t wm = window_manager();
  ASSERT_GT(wm, 0) << "the window manager of this display was not found";
  const ScreenShot screen = ScreenShot::of_screen();
  const json cases[] = {
      {{"x", 1265}, {"y", 1009}, {"width", 900}, {"height", 600}},
      {{"x", 1265}, {"y", 40}, {"width", 900}, {"height", 600}},
      {{"x", -885}, {"y", 1009}, {"width", 900}, {"height", 600}},
  };
  for (const auto& frame : cases) {
    SCOPED_TRACE(frame.dump());
    write_prefs({{"mainFrame", frame}});
    const auto from = slurp(log()).size();
    ASSERT_EQ(kill(wm, SIGSTOP), 0);
    start_app();
    const bool made = wait_until(
        [&] { return log_since(from).find("start: main window made") != std::string::npos; });
    std::this_thread::sleep_for(500ms);  // the window's first requests
    ASSERT_EQ(kill(wm, SIGCONT), 0);
    ASSERT_TRUE(made) << slurp(log());
    const auto w = window();
    ASSERT_FALSE(w.empty());
    std::map<std::string, int> g;
    const bool on_screen = wait_until(
        [&] {
          g = geometry(w);
          return g["X"] >= 0 && g["Y"] >= 0 && g["X"] + g["WIDTH"] <= screen.width &&
                 g["Y"] + g["HEIGHT"] <= screen.height;
        },
        5s);
    std::this_thread::sleep_for(1s);  // a late move of the window manager's
    g = geometry(w);
    EXPECT_TRUE(on_screen && g["X"] >= 0 && g["Y"] >= 0 && g["X"] + g["WIDTH"] <= screen.width &&
                g["Y"] + g["HEIGHT"] <= screen.height)
        << g["X"] << "," << g["Y"] << " " << g["WIDTH"] << "x" << g["HEIGHT"];
    stop_app();
  }
}

TEST_F(MainWindow, ThePageIsRepaintedWhereAMenuWas) {
  start_app();
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  const auto w = window();
  ASSERT_FALSE(w.empty());
  ASSERT_TRUE(
      sh("xdotool windowactivate --sync " + w + " 2>/dev/null || xdotool windowfocus --sync " + w));
  // The page drawn (its blue buttons are on the screen) and settled: two
  // shots in a row alike, but for a blinking caret.
  ScreenShot before = ScreenShot::of_screen();
  ASSERT_TRUE(wait_until(
      [&] {
        std::this_thread::sleep_for(500ms);
        ScreenShot now = ScreenShot::of_screen();
        const bool settled = bluish(now) > 10000 && differences(before, now).count < 100;
        before = std::move(now);
        return settled;
      },
      60s))
      << "the page was never drawn";
  keep(before, "menu-before");
  const Restless restless = watch_restless(3s);
  // The first menu of the menu bar, by its key, over the page.
  key("F10");
  Changed menu;
  ASSERT_TRUE(wait_until(
      [&] {
        menu = differences(before, ScreenShot::of_screen(), restless);
        return menu.count > 2000;
      },
      20s))
      << "no menu opened";
  std::this_thread::sleep_for(300ms);
  const ScreenShot open = ScreenShot::of_screen();
  menu = differences(before, open, restless);
  keep(open, "menu-open");
  key("Escape");
  const auto escaped = std::chrono::steady_clock::now();
  // Where the menu was, what shows once it is gone against what shows once
  // a window over the whole screen has made every window below repaint all
  // of itself: a patch the page left unpainted shows only in the first.
  const ScreenShot closed = settled(restless, menu);
  const auto judged = std::chrono::steady_clock::now() - escaped;
  // The shots judged are kept as they were judged: a shot taken after the
  // judging may show what came later.
  keep(closed, managed() ? "menu-closed-wm" : "menu-closed-bare");
  const int changed = differences(open, closed, restless, &menu).count;
  EXPECT_GT(changed, menu.count / 2)
      << "the menu did not close: " << changed << " of the " << menu.count
      << " pixels it changed at " << menu.left << "," << menu.top << " – " << menu.right << ","
      << menu.bottom << " changed back, judged "
      << std::chrono::duration_cast<std::chrono::milliseconds>(judged).count()
      << " ms after its Escape; " << differences(before, closed, restless, &menu).count
      << " differ from before it opened, "
      << differences(open, ScreenShot::of_screen(), restless, &menu).count
      << " changed back by now";
  expose_everything();
  const ScreenShot refreshed = settled(restless, menu);
  keep(refreshed, "menu-refreshed");
  const Changed left = differences(closed, refreshed, restless, &menu);
  EXPECT_EQ(left.count, 0) << left.count << " pixels differ at " << left.left << "," << left.top
                           << " – " << left.right << "," << left.bottom << " where the menu was at "
                           << menu.left << "," << menu.top << " – " << menu.right << ","
                           << menu.bottom;
  stop_app();
}

}  // namespace
