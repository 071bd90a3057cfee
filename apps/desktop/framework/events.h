#pragma once
// What the framework tells the app while it runs: run events (the loop is
// ready, an exit was requested, the app was asked to reopen, the loop is
// ending) and the events of its windows, named by label. All are delivered
// on the event-loop thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace framework {

namespace window_event {
// The person asked to close the window; it closes unless a handler keeps it.
struct CloseRequested {
  void prevent_close() const { *prevented = true; }
  bool* prevented;
};
struct Focused {
  bool focused;
};
// The outer top-left corner, in physical pixels.
struct Moved {
  std::int32_t x, y;
};
// The inner (content) size, in physical pixels.
struct Resized {
  std::uint32_t width, height;
};
struct ScaleFactorChanged {
  double scale_factor;
  std::uint32_t width, height;  // the new inner size, physical pixels
};
struct Destroyed {};
struct ThemeChanged {
  bool dark;
};
}  // namespace window_event

using WindowEventKind =
    std::variant<window_event::CloseRequested, window_event::Focused, window_event::Moved,
                 window_event::Resized, window_event::ScaleFactorChanged, window_event::Destroyed,
                 window_event::ThemeChanged>;

struct WindowEvent {
  std::string label;
  WindowEventKind event;
};

namespace run_event {
// The loop runs; the set-up hook has just run.
struct Ready {};
// An exit was asked for: with a code by the app itself, without one when the
// last window went. The exit goes ahead unless a handler prevents it.
struct ExitRequested {
  std::optional<std::int32_t> code;
  void prevent_exit() const { *prevented = true; }
  bool* prevented;
};
// The app was asked to show itself again while it runs.
struct Reopen {
  bool has_visible_windows;
};
// The loop is ending; the process ends when the handler returns.
struct Exit {};
}  // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Reopen,
                              run_event::Exit, WindowEvent>;

// A page load of a web view: `Started` when the load begins, while the old
// document still runs; `Committed` when the new document replaces it, by
// which time the old page's listeners and callbacks are gone; `Finished`
// when it has loaded.
enum class PageLoad { Started, Committed, Finished };

}  // namespace framework
