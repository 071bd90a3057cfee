// The real tostary binary showing cards in windows on the test display, with a
// screenshot of the screen and a synthetic click on a button.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "config/palette.h"
#include "images.h"
#include "own_display.h"
#include "process.h"
#include "share/msg.h"

// Last: Xlib defines names such as Success and None as macros.
#include <X11/Xlib.h>

namespace toast::testing {
namespace {

using namespace std::chrono_literals;

struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  std::uint32_t at(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  int width() const { return gdk_pixbuf_get_width(pixbuf); }
  int height() const { return gdk_pixbuf_get_height(pixbuf); }
};

Shot screenshot() {
  GdkWindow* root = gdk_get_default_root_window();
  return Shot{gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                         gdk_window_get_height(root))};
}

// Pixels of the left part of the screen, where no card stands, that are not black.
int confetti_pixels(const Shot& s) {
  int n = 0;
  for (int y = 0; y < s.height(); y += 2)
    for (int x = 0; x < s.width() - 400; x += 2) n += s.at(x, y) != 0;
  return n;
}

// Whether two colours differ by at most a few steps per channel (font and
// edge smoothing, and the display's colour depth).
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4) return false;
  return true;
}

// A card colour as the screen shows it: cards are 245 / 255 opaque, over black.
std::uint32_t shown(std::uint32_t c) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0})
    out |= static_cast<std::uint32_t>(std::lround(((c >> shift) & 0xFF) * 245 / 255.0)) << shift;
  return out;
}

// The middle of the widest run of `colour` on one row (the primary button).
std::optional<std::pair<int, int>> find_button(const Shot& s, std::uint32_t colour) {
  std::optional<std::pair<int, int>> best;
  int best_run = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0, run = 0; x < s.width(); ++x) {
      run = near(s.at(x, y), colour) ? run + 1 : 0;
      if (run > best_run && run >= 40) best_run = run, best = std::pair{x - run / 2, y};
    }
  return best;
}

bool run_xdotool(const std::vector<std::string>& args) {
  std::string cmd = "xdotool";
  for (const auto& a : args) cmd += " " + a;
  return std::system(cmd.c_str()) == 0;
}

// Follows the top-level windows of a display from its own connection: the
// server queues every creation, change, showing and removal for it, so none is
// missed however late they are read.
class OverlayWatch {
 public:
  explicit OverlayWatch(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    width_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
    height_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  ~OverlayWatch() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // A window the size of the screen was shown.
  bool shown() {
    return next([&](const XEvent& e) {
      if (e.type != MapNotify || !full(e.xmap.window)) return false;
      overlay_ = e.xmap.window;
      return true;
    });
  }
  // That window was hidden or removed.
  bool gone() {
    return next([&](const XEvent& e) {
      return (e.type == UnmapNotify && e.xunmap.window == overlay_) ||
             (e.type == DestroyNotify && e.xdestroywindow.window == overlay_);
    });
  }

 private:
  bool full(Window w) const {
    auto it = sizes_.find(w);
    return it != sizes_.end() && it->second.first >= width_ && it->second.second >= height_;
  }
  // Reads events until `want` takes one, for at most half a minute.
  template <class F>
  bool next(F want) {
    if (!dpy_) return false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XPending(dpy_)) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == CreateNotify)
        sizes_[e.xcreatewindow.window] = {e.xcreatewindow.width, e.xcreatewindow.height};
      else if (e.type == ConfigureNotify)
        sizes_[e.xconfigure.window] = {e.xconfigure.width, e.xconfigure.height};
      if (want(e)) return true;
    }
    return false;
  }
  Display* dpy_ = nullptr;
  Window root_ = 0, overlay_ = 0;
  int width_ = 0, height_ = 0;
  std::map<Window, std::pair<int, int>> sizes_;
};

// Real processes sharing one corner: client cards pushed out, closed and
// dismissed report to their own process.
TEST(Desktop, ClientCardsPushedClosedAndDismissedReportAsTheirOwn) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("tostary-share-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::map<std::string, std::string> env{{"TOSTARY_SHARE_DIR", dir.string()},
                                         {"DISPLAY", display.name()}};
  Process host({"serve"}, env);
  ASSERT_TRUE(host.line());
  host.send(R"({"cmd":"configure","max_cards":2})");
  for (const char* id : {"a", "x"}) {
    host.send(fmt::format(R"({{"cmd":"post","id":"{}","title":"host card","sticky":true}})", id));
    EXPECT_EQ(host.line(), fmt::format(R"({{"event":"posted","id":"{}"}})", id));
  }
  Process client({"serve"}, env);
  ASSERT_TRUE(client.line());
  // Not sticky, so it can be pushed out, and with time enough to wait for that
  // on a busy machine. A client's "posted" only says the card was handed over:
  // the host's own oldest card making way says it has arrived, so the host's
  // next card cannot overtake it.
  client.send(R"({"cmd":"post","id":"b","title":"client card","timeout_ms":120000})");
  EXPECT_EQ(client.line(), R"({"event":"posted","id":"b"})");
  EXPECT_EQ(host.line(), R"({"event":"dismiss","id":"a","how":"pushed"})");
  // The host's next card pushes the client's out of the shared stack.
  host.send(R"({"cmd":"post","id":"c","title":"another host card","sticky":true})");
  EXPECT_EQ(host.line(), R"({"event":"posted","id":"c"})");
  EXPECT_EQ(client.line(), R"({"event":"dismiss","id":"b","how":"pushed"})");

  client.send(R"({"cmd":"post","id":"d","title":"closed soon","sticky":true})");
  EXPECT_EQ(client.line(), R"({"event":"posted","id":"d"})");
  // Two sticky cards and a limit of 2: the client's card pushes out the host's oldest.
  EXPECT_EQ(host.line(), R"({"event":"dismiss","id":"x","how":"pushed"})");
  client.send(R"({"cmd":"close","id":"d"})");
  EXPECT_EQ(client.line(), R"({"event":"dismiss","id":"d","how":"closed"})");

  client.send(R"({"cmd":"post","id":"e","title":"dismissed","sticky":true})");
  EXPECT_EQ(client.line(), R"({"event":"posted","id":"e"})");
  client.send(R"({"cmd":"dismiss_all"})");
  EXPECT_EQ(client.line(), R"({"event":"dismiss","id":"e","how":"user"})");
  host.send(R"({"cmd":"list"})");
  EXPECT_EQ(host.line(),
            R"({"event":"cards","ids":["c"]})");  // the client's cards are not the host's
  client.send(R"({"cmd":"quit"})");
  EXPECT_EQ(client.wait(), 0);
  host.send(R"({"cmd":"quit"})");
  EXPECT_EQ(host.wait(), 0);
  fs::remove_all(dir);
}

// One card through the program as shipped: the engine, the share of the
// corner and windows on the display, to the card's exit status.
TEST(Desktop, OneCardRunsToItsExitStatus) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  const std::string dir = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-once-test";
  std::filesystem::remove_all(dir);
  Process p({"--title", "X", "--timeout", "0.2"},
            {{"TOSTARY_SHARE_DIR", dir}, {"DISPLAY", display.name()}});
  EXPECT_EQ(p.rest(),
            std::vector<std::string>{R"({"event":"dismiss","id":"auto-1","how":"timeout"})"});
  EXPECT_EQ(p.wait(), 0);
  // The corner was this process's to host.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) /
                                      ("share-v" + std::to_string(share::kVersion)) /
                                      "top-right.addr"));
  std::filesystem::remove_all(dir);
}

// Without a display no card can be shown, and that is what the program says.
TEST(Desktop, WithoutADisplayCardsAreNotShown) {
  const std::map<std::string, std::string> none{
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
  const std::string refused = "not shown: there is no display to show cards on";
  {
    Process p({"--title", "X"}, none);
    EXPECT_EQ(p.rest(), std::vector<std::string>{R"({"event":"error","message":")" + refused +
                                                 R"(","id":"auto-1"})"});
    EXPECT_EQ(p.wait(), 1);
  }
  Process p({"serve"}, none);
  ASSERT_TRUE(p.line());
  const std::string post = R"({"cmd":"post","id":"a","title":"X"})";
  p.send(post);
  EXPECT_EQ(p.line(),
            nlohmann::ordered_json(
                {{"event", "error"}, {"message", refused}, {"id", "a"}, {"command", post}})
                .dump());
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Desktop, FourCardsOnScreenAndAClickOnAButton) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const std::string dir = std::getenv("OMBREL_BUILD_DIR");
  const std::string thumb = dir + "/toast-desktop-thumb.png";
  {
    std::vector<std::uint8_t> px(120 * 60 * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = 0x20, px[i + 1] = 0xA0, px[i + 2] = 0x60;
    write_png(thumb, 120, 60, 3, 8, px);
  }
  run_xdotool({"mousemove", "0", "0"});
  // A share folder of its own: no other tostary of this user joins the corner.
  const std::string share_dir = dir + "/toast-desktop-share";
  std::filesystem::remove_all(share_dir);
  Process p({"serve"}, {{"TOSTARY_SHARE_DIR", share_dir}});
  ASSERT_TRUE(p.line());
  p.send(R"({"cmd":"configure","shown":4,"corner_radius":10})");
  p.send(R"({"cmd":"set_options","confetti":true})");
  p.send(
      R"({"cmd":"post","id":"i","title":"Backup finished","body":"All 1,204 files are safe.","sticky":true})");
  p.send(
      R"({"cmd":"post","id":"w","title":"Disk almost full","body":"Only 2 GB left.","kind":"warn","sticky":true,"thumbnail":")" +
      thumb + R"(","actions":[{"id":"open","label":"Open"},{"id":"later","label":"Later"}]})");
  p.send(
      R"({"cmd":"post","id":"e","title":"Sync failed","body":"The server did not answer.","kind":"error","sticky":true})");
  for (const char* id : {"i", "w", "e"})
    EXPECT_EQ(p.line(), std::string(R"({"event":"posted","id":")") + id + "\"}");
  const auto primary = config::Palette::dark().primary_fill & 0xFFFFFF;
  // The three cards stand on screen before the success card bursts its
  // confetti, so the burst is watched from its start, however slow the machine.
  bool standing = false;
  for (int i = 0; i < 200 && !standing; ++i) {
    std::this_thread::sleep_for(50ms);
    standing = find_button(screenshot(), shown(primary)).has_value();
  }
  ASSERT_TRUE(standing) << "no primary button on screen";
  // The burst is seen through the display's own record of the screen's
  // windows, which a slow test reads late but whole: the overlay spans the
  // screen, is shown, and goes once the pieces have fallen.
  OverlayWatch overlay(display.name());
  p.send(
      R"({"cmd":"post","id":"s","title":"Deployed","body":"Version 0.7 is live.","kind":"success","sticky":true})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"s"})");
  ASSERT_TRUE(overlay.shown()) << "no confetti overlay";
  // What the burst looks like, when this process gets to look in time.
  if (Shot s = screenshot(); confetti_pixels(s) > 50)
    gdk_pixbuf_save(s.pixbuf, (dir + "/toast-desktop-confetti.png").c_str(), "png", nullptr,
                    nullptr);
  ASSERT_TRUE(overlay.gone()) << "the confetti overlay stayed";

  // Then the cards stand alone.
  std::optional<std::pair<int, int>> button;
  for (int i = 0; i < 200 && !button; ++i) {
    Shot s = screenshot();
    if (confetti_pixels(s) == 0) button = find_button(s, shown(primary));
    if (!button) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    gdk_pixbuf_save(s.pixbuf, (dir + "/toast-desktop.png").c_str(), "png", nullptr, nullptr);
    // Each card's background and stripe, in the column at the right edge.
    const int x = s.width() - 20 - 340;
    const auto dark = config::Palette::dark();
    for (auto c : {dark.accent.info, dark.accent.warn, dark.accent.error, dark.accent.success}) {
      bool found = false;
      for (int y = 0; y < s.height() && !found; ++y) found = near(s.at(x + 7, y), shown(c));
      EXPECT_TRUE(found) << "no stripe of " << std::hex << c;
    }
  }
  ASSERT_TRUE(button) << "no primary button on screen";

  run_xdotool({"mousemove", std::to_string(button->first - 3), std::to_string(button->second)});
  run_xdotool({"mousemove", std::to_string(button->first), std::to_string(button->second)});
  run_xdotool({"click", "1"});
  EXPECT_EQ(p.line(), R"({"event":"action","id":"w","action":"open"})");
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace toast::testing

namespace toast::testing {
namespace {

// Every primary button on the screen: the middle of each run of its colour, one per button.
std::vector<std::pair<int, int>> find_buttons(const Shot& s, std::uint32_t colour) {
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0, run = 0; x < s.width(); ++x) {
      run = near(s.at(x, y), colour) ? run + 1 : 0;
      const bool ends = x + 1 == s.width() || !near(s.at(x + 1, y), colour);
      if (run >= 40 && ends) {
        const std::pair<int, int> mid{x - run / 2, y};
        bool seen = false;
        for (auto& f : found) seen |= std::abs(f.second - y) < 30;
        if (!seen) found.push_back(mid);
      }
    }
  return found;
}

void click(std::pair<int, int> at) {
  run_xdotool({"mousemove", std::to_string(at.first - 3), std::to_string(at.second)});
  run_xdotool({"mousemove", std::to_string(at.first), std::to_string(at.second)});
  run_xdotool({"click", "1"});
}

// A first button's label far too long for the card is cut, and the second
// button stays on the card, where a click reaches it.
TEST(Desktop, ALongButtonLabelIsCutAndTheSecondButtonStaysOnTheCard) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const std::string dir = std::getenv("OMBREL_BUILD_DIR");
  run_xdotool({"mousemove", "0", "0"});
  const std::string share_dir = dir + "/toast-desktop-long-label";
  std::filesystem::remove_all(share_dir);
  Process p({"serve"}, {{"TOSTARY_SHARE_DIR", share_dir}});
  ASSERT_TRUE(p.line());
  p.send(R"({"cmd":"post","id":"l","title":"Two buttons","sticky":true,"actions":[)"
         R"({"id":"first","label":"A label far too long for any button of a card to show whole"},)"
         R"({"id":"second","label":"Second"}]})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"l"})");
  // The card in the top-right corner: 340 wide, 20 from the screen's edges;
  // its buttons' row ends 14 from the card's right edge.
  const auto primary = config::Palette::dark().primary_fill & 0xFFFFFF;
  std::optional<std::pair<int, int>> first;
  int card_right = 0;
  for (int i = 0; i < 200 && !first; ++i) {
    std::this_thread::sleep_for(50ms);
    Shot s = screenshot();
    card_right = s.width() - 20;
    first = find_button(s, shown(primary));
    if (first)
      gdk_pixbuf_save(s.pixbuf, (dir + "/toast-long-label.png").c_str(), "png", nullptr, nullptr);
  }
  ASSERT_TRUE(first) << "no first button on screen";
  // The first button ends before the last 80 points of the row: the second
  // is there, on the card, and a click there is its own.
  const Shot s = screenshot();
  int reaches = -1;
  for (int x = card_right - 14 - 80; x < card_right; ++x)
    if (near(s.at(x, first->second), shown(primary))) reaches = x;
  EXPECT_EQ(reaches, -1) << "the first button reaches the card's edge";
  click({card_right - 14 - 20, first->second});
  EXPECT_EQ(p.line(), R"({"event":"action","id":"l","action":"second"})");
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
}

TEST(Desktop, ProcessesShareOneCornerAndGetTheirOwnEvents) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const std::string dir = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-share-test";
  std::filesystem::remove_all(dir);
  const mode_t old_mask = ::umask(0);  // the share must not depend on the umask
  std::map<std::string, std::string> env{{"TOSTARY_SHARE_DIR", dir}};
  std::vector<std::unique_ptr<Process>> procs;
  for (int i = 0; i < 3; ++i) {
    procs.push_back(std::make_unique<Process>(std::vector<std::string>{"serve"}, env));
    ASSERT_TRUE(procs.back()->line());
  }
  ::umask(old_mask);
  auto post_all = [&] {
    for (int i = 0; i < 3; ++i)
      procs[i]->send(fmt::format(
          R"({{"cmd":"post","id":"p{}","title":"From process {}","sticky":true,"actions":[{{"id":"go","label":"Go"}}]}})",
          i, i));
    for (int i = 0; i < 3; ++i) {
      if (procs[i]) {
        EXPECT_EQ(procs[i]->line(), fmt::format(R"({{"event":"posted","id":"p{}"}})", i));
      }
    }
  };
  post_all();

  const auto primary = shown(config::Palette::dark().primary_fill & 0xFFFFFF);
  // Waits for `want` buttons, then rests the pointer on the stack (which
  // expands it, as a person's would) and looks again once it has settled.
  auto buttons_on_screen = [&](std::size_t want) {
    std::vector<std::pair<int, int>> b;
    for (int i = 0; i < 100 && b.size() != want; ++i) {
      std::this_thread::sleep_for(50ms);
      b = find_buttons(screenshot(), primary);
    }
    if (b.empty()) return b;
    run_xdotool({"mousemove", std::to_string(b[0].first - 60), std::to_string(b[0].second)});
    std::this_thread::sleep_for(700ms);
    return find_buttons(screenshot(), primary);
  };
  // One host draws all three cards in one column: three buttons, one above the other.
  auto buttons = buttons_on_screen(3);
  ASSERT_EQ(buttons.size(), 3u);

  const auto base = std::filesystem::path(dir) / ("share-v" + std::to_string(share::kVersion));
  EXPECT_EQ(std::filesystem::status(base).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  for (const char* f : {"top-right.lock", "top-right.addr"})
    EXPECT_EQ(std::filesystem::status(base / f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << f;

  // A connection without the token is closed without a word.
  {
    std::ifstream addr(base / "top-right.addr");
    int port = 0;
    std::string token;
    addr >> port >> token;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    share::send(fd, share::Hello{share::kVersion, "0000:" + std::string(64, '0'), 1,
                                 config::Config{}.normalized()});
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);
    ::close(fd);
  }

  // Each button press comes back to the process that posted the card.
  // Cards move up as others go: press the top button each time, once the stack has settled.
  for (std::size_t n = buttons.size(); n > 0; --n) {
    click(buttons[0]);
    std::this_thread::sleep_for(700ms);
    buttons = find_buttons(screenshot(), primary);
    if (buttons.empty()) break;
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(procs[i]->line(), fmt::format(R"({{"event":"action","id":"p{}","action":"go"}})", i))
        << i;

  // The host (the first process, which posted first) goes: the others take over
  // the corner and show their cards again.
  post_all();
  ASSERT_EQ(buttons_on_screen(3).size(), 3u);
  procs[0].reset();  // killed
  auto left = buttons_on_screen(2);
  ASSERT_EQ(left.size(), 2u);
  // The top card answers to the process that posted it.
  click(left[0]);
  std::optional<std::string> got;
  for (int i = 1; i < 3 && !got; ++i)
    if (auto l = procs[i]->line(2s)) got = *l + " from " + std::to_string(i);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == R"({"event":"action","id":"p1","action":"go"} from 1)" ||
              *got == R"({"event":"action","id":"p2","action":"go"} from 2)")
      << *got;
}

}  // namespace
}  // namespace toast::testing

namespace toast::testing {
namespace {

// Without a compositor (the test's own X server runs none) a card's rounded
// corners show what lies below them, never black: the screen is painted a
// colour first, and no pixel of the card's box may be black.
TEST(Desktop, WithoutACompositorACardsCornersShowTheScreenBelow) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  constexpr std::uint32_t kScreen = 0x3366AA;
  {
    Display* dpy = XOpenDisplay(display.name().c_str());
    ASSERT_NE(dpy, nullptr);
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), kScreen);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XCloseDisplay(dpy);
  }
  const std::string dir = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-corner-test";
  std::filesystem::remove_all(dir);
  Process p({"serve"}, {{"TOSTARY_SHARE_DIR", dir}});
  ASSERT_TRUE(p.line());
  p.send(R"({"cmd":"configure","corner_radius":14})");
  p.send(
      R"({"cmd":"post","id":"c","title":"Rounded","body":"Its corners show the screen.","sticky":true})");
  EXPECT_EQ(p.line(), R"({"event":"posted","id":"c"})");
  // The card's box: every pixel that is not the screen's colour, once the
  // card has faded in (its background is there).
  struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < left; }
  };
  auto box_of = [&](const Shot& s) {
    Box b;
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x)
        if (!near(s.at(x, y), kScreen))
          b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x),
               std::max(b.bottom, y)};
    return b;
  };
  const auto background = shown(config::Palette::dark().background & 0xFFFFFF);
  Box box;
  std::unique_ptr<Shot> shot;
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<Shot>();
    {
      Shot taken = screenshot();
      std::swap(s->pixbuf, taken.pixbuf);
    }
    box = box_of(*s);
    if (!box.empty() && near(s->at((box.left + box.right) / 2, box.bottom - 4), background)) {
      shot = std::move(s);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(shot) << "no card on screen";
  gdk_pixbuf_save(shot->pixbuf,
                  (std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-corners.png").c_str(),
                  "png", nullptr, nullptr);
  EXPECT_GT(box.right - box.left, 100);
  int black = 0;
  for (int y = box.top; y <= box.bottom; ++y)
    for (int x = box.left; x <= box.right; ++x) black += shot->at(x, y) == 0;
  EXPECT_EQ(black, 0) << "black pixels in the card's box " << box.left << "," << box.top << " – "
                      << box.right << "," << box.bottom;
  // The very corners are the screen's.
  for (auto [x, y] : {std::pair{box.left, box.top},
                      {box.right, box.top},
                      {box.left, box.bottom},
                      {box.right, box.bottom}})
    EXPECT_TRUE(near(shot->at(x, y), kScreen))
        << x << "," << y << ": " << std::hex << shot->at(x, y);
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace toast::testing
