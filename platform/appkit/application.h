#pragma once
// The process's application object: its delegate, its run, the windows, and
// the application-wide state that GTK has no counterpart for (activation
// policy, presentation options, process type, appearance, the Dock tile),
// which is kept here as plain, readable state.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class Window;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void did_finish_launching() {}
  virtual void will_terminate() {}
  virtual void open_urls(const std::vector<std::string>&) {}
  virtual bool should_handle_reopen(bool has_visible_windows) { return has_visible_windows; }
};

// The progress bar drawn over the Dock tile, and the tile itself.
struct ProgressIndicator {
  double value = 0;  // percent
  bool hidden = false;
  std::uint8_t state = 0;
};
struct DockTile {
  std::optional<std::string> badge_label;
  bool has_content_view = false;
  bool content_view_is_icon = false;
  std::optional<ProgressIndicator> progress;  // first progress subview of the content view
  double width = 128;
  int displays = 0;
};

enum ProcessType : int { kForegroundApplication = 1, kUIElementApplication = 4 };

class Application {
 public:
  virtual ~Application() = default;

  // The shared application; made as an `Application` on first use unless one
  // was installed before. Main thread only.
  static Application& shared();
  static bool exists();
  // Opens the display the windows go on; false when there is none. The
  // application object needs one: ask first to fail plainly without it.
  static bool open_display();
  // Installs `app` as the shared application; fails (false) when one exists.
  static bool install(std::unique_ptr<Application> app);

  void set_delegate(ApplicationDelegate* d) { delegate_ = d; }
  ApplicationDelegate* delegate() const { return delegate_; }

  // Finishes launching on the first call, then runs the main loop until `stop`.
  void run();
  bool is_launched() const { return launched_; }
  // `run` returns after the current turn.
  void stop();
  // Tells the delegate that the application terminates, then ends the process.
  [[noreturn]] void terminate();

  // What the system asks of the application.
  void open_urls(const std::vector<std::string>& urls);
  void reopen();

  // Every event GDK dispatches passes here first; the default hands it to GTK.
  virtual void send_event(GdkEvent* event);
  // The event being dispatched, or null.
  GdkEvent* current_event() const { return current_event_; }

  const std::vector<Window*>& windows() const { return windows_; }
  Window* key_window() const;

  void set_activation_policy(std::uint8_t p) { activation_policy_ = p; }
  std::uint8_t activation_policy() const { return activation_policy_; }
  void activate_ignoring_other_apps(bool flag);
  std::optional<bool> last_activation() const { return last_activation_; }
  unsigned presentation_options() const { return presentation_options_; }
  void set_presentation_options(unsigned o) { presentation_options_ = o; }
  int process_type() const { return process_type_; }
  void transform_process_type(int t) { process_type_ = t; }

  // Appearance: the names "NSAppearanceNameAqua" and "NSAppearanceNameDarkAqua";
  // nil follows the system (GTK's dark-theme preference).
  void set_appearance(std::optional<std::string> name);
  std::optional<std::string> appearance() const { return appearance_; }
  std::string effective_appearance() const;
  // The system's dark-mode switch (the desktop's colour scheme, followed from
  // the start); tells every window.
  void set_system_dark(bool dark);

  DockTile& dock_tile() { return dock_tile_; }

  // Used by Window.
  void add_window(Window* w);
  void remove_window(Window* w);

 protected:
  Application();

 private:
  friend void dispatch_gdk_event(GdkEvent*, gpointer);

  ApplicationDelegate* delegate_ = nullptr;
  bool launched_ = false;
  GdkEvent* current_event_ = nullptr;
  std::vector<Window*> windows_;
  std::uint8_t activation_policy_ = 0;
  std::optional<bool> last_activation_;
  unsigned presentation_options_ = 0;
  int process_type_ = kForegroundApplication;
  std::optional<std::string> appearance_;
  bool system_dark_ = false;
  DockTile dock_tile_;
};

void dispatch_gdk_event(GdkEvent* event, gpointer);

}  // namespace appkit
