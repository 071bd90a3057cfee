#pragma once
// Windows and web views as the app sees them: what one is made from
// (`WindowOptions`, `WebviewOptions` with the web view's hooks) and the
// handles that act on one by label. A handle may be used from any thread:
// off the loop's thread, actions are queued to it and queries wait for its
// answer. Every operation fails with "Window {} not found" (or "Webview {}
// not found") once the window or web view is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/events.h"

namespace framework {

class App;

struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
struct PhysicalPoint {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct Rect {
  Point position;
  Size size;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Sizes and positions are logical points; the position is the outer
// top-left corner, the size the inner (content) size.
struct WindowOptions {
  std::string label = {};
  std::string title = {};
  Size size = {800, 600};
  std::optional<Point> position = {};
  std::optional<Size> min_size = {}, max_size = {};
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  // The window always has its controls: the window manager's or GTK's title
  // bar where the desktop decorates windows, else a header bar of its own
  // with its close button and resize edges (an X display with no window
  // manager).
  bool client_title_bar = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool transparent = false;
  std::optional<Rgba> background_color = {};
  // The overlay title bar: the page draws up to the top edge and the window
  // buttons float over it, placed at `buttons_inset` from the top-left.
  bool overlay_title_bar = false;
  std::optional<Point> buttons_inset = {};
};

// Media-capture kinds asked of the permission hook, and its answers.
enum class MediaKind : std::uint8_t { Microphone = 0, Camera = 1, Other = 15 };
enum class Permission : std::uint8_t { Grant = 0, Deny = 1, Ask = 2 };

struct WebviewOptions {
  std::string label;
  std::string url;                  // App::page_url("index.html") or a server page
  std::optional<Rect> bounds = {};  // none: fills the window and follows its size
  std::vector<std::string> init_scripts =
      {};  // the top frame of every document, before its scripts
  std::optional<std::string> user_agent = {};
  bool transparent = false;
  std::optional<Rgba> background_color = {};
  bool focused = true;

  // Hooks, each on the loop's thread. A navigation goes ahead when
  // `on_navigation` answers true (or is unset). `by_click`: what the page
  // asked for follows the person's own click in its top page (a frame's
  // never does; see vorl::Navigation).
  std::function<bool(const std::string& url, bool by_click)> on_navigation = {};
  std::function<void(PageLoad, const std::string& url)> on_page_load = {};
  // The top frame's load of `url` failed; true when the app shows a page of
  // its own instead, so the engine shows no error page.
  std::function<bool(const std::string& url)> on_load_failed = {};
  // A page asked for a new window; true lets the engine open it in place.
  std::function<bool(const std::string& url, bool by_click)> on_new_window = {};
  // A download: true lets it go on, to `destination` (which the hook may change).
  std::function<bool(const std::string& url, std::string& destination)> on_download_started = {};
  std::function<void(const std::string& url, const std::optional<std::string>& path, bool ok)>
      on_download_finished = {};
  std::function<void(const std::string& title)> on_title_changed = {};
  std::function<Permission(MediaKind)> on_media_permission = {};
};

// Where every web view keeps its web data (cookies, storage, caches): under
// `folder` instead of the engine's own folders. Main thread, before the
// first web view is made; fails after.
base::Status set_web_data_folder(const std::string& folder);

class Window {
 public:
  Window(std::weak_ptr<App> app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  base::Status show() const;
  base::Status hide() const;
  base::Status close() const;  // as the close button: a close request first
  base::Status destroy() const;
  base::Status set_focus() const;
  base::Status minimize() const;
  base::Status unminimize() const;
  base::Status maximize() const;
  base::Status unmaximize() const;
  base::Status set_title(const std::string& title) const;
  base::Status set_position(Point outer_top_left) const;
  base::Status set_size(Size inner) const;
  base::Status set_min_size(std::optional<Size> size) const;
  base::Status set_max_size(std::optional<Size> size) const;
  base::Status set_resizable(bool on) const;
  base::Status set_decorations(bool on) const;
  base::Status set_always_on_top(bool on) const;
  base::Status set_visible_on_all_workspaces(bool on) const;
  base::Status set_skip_taskbar(bool on) const;
  base::Status set_fullscreen(bool on) const;
  base::Status center() const;
  base::Status start_dragging() const;

  base::Result<std::string> title() const;
  base::Result<bool> is_visible() const;
  base::Result<bool> is_focused() const;
  base::Result<bool> is_minimized() const;
  base::Result<bool> is_maximized() const;
  base::Result<bool> is_fullscreen() const;
  base::Result<bool> is_decorated() const;
  base::Result<bool> is_resizable() const;
  base::Result<bool> is_always_on_top() const;
  base::Result<bool> is_skip_taskbar() const;
  base::Result<bool> is_visible_on_all_workspaces() const;
  base::Result<double> scale_factor() const;
  base::Result<PhysicalPoint> outer_position() const;
  base::Result<PhysicalPoint> inner_position() const;
  base::Result<PhysicalSize> inner_size() const;
  base::Result<PhysicalSize> outer_size() const;
  base::Result<bool> is_dark() const;  // the window's theme
  // Whether the focus of its pages is in a shell view, where the menu's
  // items answer to their shell shortcuts.
  base::Result<bool> keys_in_shell() const;

 private:
  template <class T, class F>
  base::Result<T> query(F&& f) const;
  template <class F>
  base::Status act(F&& f) const;
  std::weak_ptr<App> app_;
  std::string label_;
};

class Webview {
 public:
  Webview(std::weak_ptr<App> app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  base::Result<std::string> window_label() const;
  base::Result<std::string> url() const;
  base::Status load_url(const std::string& url) const;
  base::Status reload() const;
  // Runs `script` in the top frame; `done` (when set) gets the JSON text of
  // its value on the loop's thread ("" for none or a failure).
  base::Status eval(const std::string& script,
                    std::function<void(std::string json)> done = {}) const;
  base::Status set_bounds(Rect bounds) const;
  base::Status set_visible(bool visible) const;
  base::Status set_background_color(Rgba color) const;
  base::Status set_zoom(double factor) const;
  base::Status focus() const;
  base::Status print() const;
  // Whether its page says the focus is in one of its shell views.
  base::Result<bool> keys_in_shell() const;
  // Whether what its page asks now follows the person's own click in it,
  // within the second before; each click answers yes once (main thread).
  base::Result<bool> take_click() const;

 private:
  template <class T, class F>
  base::Result<T> query(F&& f) const;
  template <class F>
  base::Status act(F&& f) const;
  std::weak_ptr<App> app_;
  std::string label_;
};

}  // namespace framework
