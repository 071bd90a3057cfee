// A page window's controls, driven by real pointer and key input (xdotool)
// on an X server with or without a window manager: one set of them, the
// window manager's where one runs and else a header bar of the window's own
// with its close button; they act, an edge resizes the window, the page's
// drag region still moves it, and a screenshot shows the controls. And its
// places: one read back is the one asked for, and one partly off the screen
// is brought into its work area.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app_fixture.h"
#include "framework/native.h"
// Last: X11's macros (None, Bool) clash with names in the headers above.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace framework_test {
namespace {

namespace we = framework::window_event;

// Where a GTK widget sits on the screen: its centre, in root coordinates.
struct Spot {
  int x = 0, y = 0;
};

// A button of the window's title bar by its kind ("close", "minimize",
// "maximize"); the title bar is one of the window's internal children.
GtkWidget* title_button(GtkWidget* w, const char* kind) {
  auto* style = gtk_widget_get_style_context(w);
  if (GTK_IS_BUTTON(w) && gtk_style_context_has_class(style, "titlebutton") &&
      gtk_style_context_has_class(style, kind) && gtk_widget_get_mapped(w))
    return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  struct Search {
    const char* kind;
    GtkWidget* found = nullptr;
  } search{kind};
  gtk_container_forall(
      GTK_CONTAINER(w),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = title_button(child, s->kind);
      },
      &search);
  return search.found;
}

// The kinds of the title-bar buttons GTK draws in the window, in order.
void title_buttons(GtkWidget* w, std::vector<std::string>& kinds) {
  auto* style = gtk_widget_get_style_context(w);
  if (GTK_IS_BUTTON(w) && gtk_style_context_has_class(style, "titlebutton") &&
      gtk_widget_get_mapped(w))
    for (const char* kind : {"minimize", "maximize", "close"})
      if (gtk_style_context_has_class(style, kind)) kinds.push_back(kind);
  if (!GTK_IS_CONTAINER(w)) return;
  gtk_container_forall(
      GTK_CONTAINER(w),
      +[](GtkWidget* child, gpointer data) {
        title_buttons(child, *static_cast<std::vector<std::string>*>(data));
      },
      &kinds);
}

Spot centre_of(GtkWidget* w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  int x = 0, y = 0, ox = 0, oy = 0;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  gtk_widget_translate_coordinates(w, top, a.width / 2, a.height / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y};
}

// The key and focus events the app's windows get while the trail lives, as X
// delivers them: whether a key reached the window, or the window manager
// took it (the window's focus leaves for the grab), is told by these.
class XTrail {
 public:
  XTrail() { gdk_window_add_filter(nullptr, &XTrail::note, this); }
  ~XTrail() { gdk_window_remove_filter(nullptr, &XTrail::note, this); }
  XTrail(const XTrail&) = delete;
  XTrail& operator=(const XTrail&) = delete;
  // How many times the window `xid` itself got the focus.
  std::size_t focus_ins(Window xid) const {
    std::size_t n = 0;
    for (const auto& in : focus_ins_) n += in == xid;
    return n;
  }
  std::string text() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  static GdkFilterReturn note(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* cookie = &static_cast<XEvent*>(xevent)->xcookie;
    if (cookie->type != GenericEvent || !cookie->data) return GDK_FILTER_CONTINUE;
    auto& lines = static_cast<XTrail*>(data)->lines_;
    if (cookie->evtype == XI_KeyPress || cookie->evtype == XI_KeyRelease) {
      auto* e = static_cast<XIDeviceEvent*>(cookie->data);
      lines.push_back(fmt::format("{} key {} mods {:#x} on {:#x} at {}",
                                  cookie->evtype == XI_KeyPress ? "press" : "release", e->detail,
                                  e->mods.effective, e->event, e->time));
    } else if (cookie->evtype == XI_FocusIn || cookie->evtype == XI_FocusOut) {
      auto* e = static_cast<XIEnterEvent*>(cookie->data);
      if (cookie->evtype == XI_FocusIn) static_cast<XTrail*>(data)->focus_ins_.push_back(e->event);
      lines.push_back(fmt::format("focus {} mode {} detail {} on {:#x} at {}",
                                  cookie->evtype == XI_FocusIn ? "in" : "out", e->mode, e->detail,
                                  e->event, e->time));
    }
    return GDK_FILTER_CONTINUE;
  }
  std::vector<std::string> lines_;
  std::vector<Window> focus_ins_;
};

bool has_window_manager() {
  auto* screen = gdk_screen_get_default();
  return GDK_IS_X11_SCREEN(screen) &&
         std::string(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

class WindowControls : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.run_event = [this](framework::App&, const framework::RunEvent& e) {
      if (auto* w = std::get_if<framework::WindowEvent>(&e)) events_.push_back(*w);
      if (auto* x = std::get_if<framework::run_event::ExitRequested>(&e)) x->prevent_exit();
    };
  }
  template <class T>
  std::vector<T> of(const std::string& label) {
    std::vector<T> out;
    for (auto& e : events_)
      if (auto* v = std::get_if<T>(&e.event); v && e.label == label) out.push_back(*v);
    return out;
  }
  GtkWindow* gtk() { return framework::native::window(*app_, "main"); }
  // The window with its own title bar, mapped, its page loaded and settled.
  void open() {
    framework::WindowOptions options{.label = "main",
                                     .title = "Controls",
                                     .size = {520, 380},
                                     .position = framework::Point{60, 50},
                                     .client_title_bar = true};
    ASSERT_TRUE(app_->create_window(options, page("main")));
    app_->on_window_event("main", [](const framework::WindowEvent& e) {
      if (auto* c = std::get_if<we::CloseRequested>(&e.event)) c->prevent_close();
    });
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk())); }));
    ASSERT_TRUE(saw("main", "labels main/main"));
    pump_until([] { return false; }, 300ms);
  }
  // Runs xdotool while the loop turns, so the window answers the pointer
  // as it moves.
  bool xdotool(const std::string& args) {
    auto done = std::async(std::launch::async,
                           [args] { return std::system(("xdotool " + args).c_str()) == 0; });
    pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s);
    return done.get();
  }
  Spot button(const char* kind) {
    GtkWidget* b = title_button(GTK_WIDGET(gtk()), kind);
    EXPECT_NE(b, nullptr) << "no " << kind << " button";
    return b ? centre_of(b) : Spot{};
  }
  bool click(Spot at) { return xdotool(fmt::format("mousemove --sync {} {} click 1", at.x, at.y)); }
  // Presses at `from`, moves by (dx, dy) in steps and lets go. The button is
  // held a while first: a page's drag region asks for the move from its
  // script, which a loaded machine runs late, and the move starts only while
  // the button is down.
  bool drag(Spot from, int dx, int dy) {
    std::string steps;
    for (int i = 1; i <= 4; ++i)
      steps += fmt::format(" mousemove --sync {} {} sleep 0.1", from.x + dx * i / 4,
                           from.y + dy * i / 4);
    return xdotool(fmt::format("mousemove --sync {} {} mousedown 1 sleep 1{} mouseup 1", from.x,
                               from.y, steps));
  }
  GdkRectangle frame() {
    GdkRectangle r;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(gtk())), &r);
    return r;
  }
  std::vector<framework::WindowEvent> events_;
};

TEST_F(WindowControls, TheWindowHasOneSetOfControlsAndItsCloseAsksToClose) {
  open();
  auto folder = std::filesystem::path(std::getenv("OMBREL_BUILD_DIR") ?: ".") / "screenshots";
  if (const char* set = std::getenv("OMBREL_SCREENSHOTS"); set && *set) folder = set;
  std::filesystem::create_directories(folder);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  auto name = fmt::format("window-controls-{}.png", has_window_manager() ? "wm" : "bare");
  EXPECT_TRUE(gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);

  std::vector<std::string> drawn;
  title_buttons(GTK_WIDGET(gtk()), drawn);
  if (has_window_manager()) {
    // The window manager's frame carries the controls, above the content;
    // the window draws none of its own.
    EXPECT_EQ(drawn, std::vector<std::string>{});
    EXPECT_EQ(gtk_window_get_titlebar(gtk()), nullptr);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk())), &x, &y);
    EXPECT_GT(y - frame().y, 10) << "no title bar of the window manager's";
    // The window manager's close, by its key.
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk())));
    XTrail trail;
    // The first key sent to the display switches its keyboard to the test's
    // own, and openbox sets its key grabs up again after that: an Alt+F4 sent
    // at once was seen to reach the window itself, past openbox. So a key
    // that matters to no one goes first, then an activation, which openbox
    // handles after the switch: once the window has the focus it gives, the
    // grabs are in place.
    ASSERT_TRUE(xdotool("key shift"));
    const std::size_t before = trail.focus_ins(xid);
    ASSERT_TRUE(xdotool(fmt::format("windowactivate {}", xid)));
    ASSERT_TRUE(pump_until([&] { return trail.focus_ins(xid) > before; })) << trail.text();
    ASSERT_TRUE(xdotool("key --clearmodifiers alt+F4"));
    ASSERT_TRUE(pump_until([&] { return of<we::CloseRequested>("main").size() == 1; }))
        << fmt::format("window {:#x}, {}active; what it got:\n", xid,
                       gtk_window_is_active(gtk()) ? "" : "not ")
        << trail.text();
  } else {
    // Nothing else decorates it: its own header bar, with the one button that
    // acts without a window manager.
    EXPECT_EQ(drawn, std::vector<std::string>{"close"});
    ASSERT_TRUE(click(button("close")));
  }
  ASSERT_TRUE(pump_until([&] { return of<we::CloseRequested>("main").size() == 1; }));
  EXPECT_TRUE(of<we::Destroyed>("main").empty());
}

TEST_F(WindowControls, AnEdgeResizesAndThePagesDragRegionMoves) {
  open();
  GdkRectangle before = frame();
  // The bottom-right corner, just inside the window's resize border.
  ASSERT_TRUE(drag({before.x + before.width - 2, before.y + before.height - 2}, 120, 90));
  ASSERT_TRUE(pump_until([&] {
    auto sizes = of<we::Resized>("main");
    return !sizes.empty() && sizes.back().width > 600 && sizes.back().height > 430;
  }));
  eval("main",
       "(() => { const d = document.createElement('div'); d.setAttribute('data-drag-region', '');"
       " d.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:60px;';"
       " document.body.appendChild(d); return 1; })()");
  GdkRectangle sized = frame();
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(gtk()));
  ASSERT_NE(view, nullptr);
  Spot region = centre_of(view);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  region.y -= a.height / 2 - 30;
  region.x -= a.width / 2 - 100;
  ASSERT_TRUE(drag(region, 150, 100));
  ASSERT_TRUE(pump_until([&] {
    GdkRectangle now = frame();
    return now.x >= sized.x + 140 && now.y >= sized.y + 90;
  }));
}

TEST_F(WindowControls, TheWindowManagersMaximiseAndMinimiseAct) {
  if (!has_window_manager()) GTEST_SKIP() << "minimising and maximising need a window manager";
  open();
  auto window = app_->window("main");
  // A double click on the window manager's title bar maximises and restores.
  GdkRectangle outer = frame();
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk())), &x, &y);
  Spot title{outer.x + outer.width / 2, outer.y + (y - outer.y) / 2};
  ASSERT_TRUE(xdotool(
      fmt::format("mousemove --sync {} {} click --repeat 2 --delay 80 1", title.x, title.y)));
  ASSERT_TRUE(pump_until([&] { return window->is_maximized().value_or(false); }));
  title = {frame().x + frame().width / 2, frame().y + 5};
  ASSERT_TRUE(xdotool(
      fmt::format("mousemove --sync {} {} click --repeat 2 --delay 80 1", title.x, title.y)));
  ASSERT_TRUE(pump_until([&] { return !window->is_maximized().value_or(true); }));
  ASSERT_TRUE(
      xdotool(fmt::format("windowminimize --sync {}",
                          gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk()))))));
  ASSERT_TRUE(pump_until([&] { return window->is_minimized().value_or(false); }));
}

// Where a window is asked to be is where it is read back, so a frame saved
// at the end of a run and restored at the next start is the same frame, run
// after run.
TEST_F(WindowControls, APlaceReadBackIsThePlaceAskedFor) {
  framework::Point at{195, 62};
  for (int run = 0; run < 3; ++run) {
    const std::string label = fmt::format("main{}", run);
    framework::WindowOptions options{.label = label,
                                     .title = "Places",
                                     .size = {520, 380},
                                     .position = at,
                                     .client_title_bar = true};
    ASSERT_TRUE(app_->create_window(options, page(label)));
    auto window = app_->window(label);
    ASSERT_TRUE(pump_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(framework::native::window(*app_, label)));
    }));
    pump_until([] { return false; }, 500ms);
    auto read = window->outer_position();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->x, 195) << "run " << run;
    EXPECT_EQ(read->y, 62) << "run " << run;
    at = {double(read->x), double(read->y)};
    ASSERT_TRUE(window->destroy());
    pump_until([&] { return !app_->window(label); });
  }
}

// A window bigger than the screen, or partly off it, is fitted into the
// work area of its monitor, its title bar and borders included.
TEST_F(WindowControls, AWindowPartlyOffTheScreenIsFittedIntoItsWorkArea) {
  struct Case {
    framework::Point at;
    framework::Size size;
  } cases[] = {
      {{190, 40}, {1500, 500}},  // wider than the screen
      {{100, 50}, {900, 1100}},  // taller than it
      {{900, 700}, {600, 500}},  // off its bottom-right corner
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = fmt::format("fit{}", n++);
    framework::WindowOptions options{.label = label,
                                     .title = "Fitted",
                                     .size = c.size,
                                     .position = c.at,
                                     .client_title_bar = true};
    ASSERT_TRUE(app_->create_window(options, page(label)));
    GtkWindow* gtk = framework::native::window(*app_, label);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(gtk));
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw),
                             &area);
    // The frame with its title bar, without the invisible resize borders
    // around a window that draws its own title bar (GTK's own moves leave
    // them out too).
    auto visible = [&] {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      int x = 0, y = 0;
      gtk_window_get_position(gtk, &x, &y);
      return GdkRectangle{x, y, r.width - 2 * (x - r.x), r.height - 2 * (y - r.y)};
    };
    auto inside = [&] {
      GdkRectangle r = visible();
      return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
             r.y + r.height <= area.y + area.height;
    };
    // The window manager frames and places the window as it shows it, and
    // the window is fitted again as it does: where it ends up counts.
    pump_until(inside);
    pump_until([] { return false; }, 500ms);
    GdkRectangle r = visible();
    EXPECT_TRUE(inside()) << label << ": " << r.x << "," << r.y << " " << r.width << "×"
                          << r.height;
    // What the app reads back is where the window is.
    auto window = app_->window(label);
    auto size = window->inner_size();
    ASSERT_TRUE(size);
    int w = 0, h = 0;
    gtk_window_get_size(gtk, &w, &h);
    EXPECT_EQ(int(size->width), w) << label;
    EXPECT_EQ(int(size->height), h) << label;
    ASSERT_TRUE(window->destroy());
  }
}

}  // namespace
}  // namespace framework_test
