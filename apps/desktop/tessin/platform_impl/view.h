#pragma once
// The window's content view: a focusable GtkEventBox that turns the pointer,
// scroll and key input GTK gives it into window events, keeps the window's
// cursor, and turns every draw into a redraw event. It is the client of the
// window's input method.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/text_input.h"
#include "platform/appkit/window.h"
#include "tessin/cursor.h"
#include "tessin/event.h"
#include "tessin/platform_impl/locked.h"

namespace tessin::platform_impl::platform::view {

struct CursorState {
  cursor::Cursor cursor;
  bool visible = true;
};

struct ViewState {
  std::weak_ptr<appkit::Window> window;
  std::shared_ptr<Locked<CursorState>> cursor_state;
  std::string marked_text;
  std::set<keyboard::KeyCode> held_modifier_keys;
  std::optional<dpi::LogicalPosition> traffic_light_inset;
  keyboard::ModifiersState modifiers;
  bool composing = false;
  bool ime_consumed = false;
  bool inserted_text = false;
};

// The not-found location of a text range.
constexpr std::int64_t kNotFound = 9223372036854775807;
struct TextRange {
  std::int64_t location, length;
  bool operator==(const TextRange&) const = default;
};

class TessinView : public appkit::TextInputClient {
 public:
  // `new_view`: the view for a window, and a weak reference to its cursor state.
  static std::pair<std::shared_ptr<TessinView>, std::weak_ptr<Locked<CursorState>>> new_view(
      const std::shared_ptr<appkit::Window>& window);
  ~TessinView() override;

  GtkWidget* widget() const { return widget_; }
  // The view a widget belongs to, when it is a TessinView.
  static TessinView* from_widget(GtkWidget* widget);
  ViewState& state() { return state_; }
  event::WindowId window_id() const;

  // Pointer.
  void mouse_motion(const appkit::Event& e);
  void mouse_click(const appkit::Event& e, event::MouseButton button, event::ElementState state);
  void scroll_wheel(const appkit::Event& e);
  void mouse_entered();
  void mouse_exited();
  void draw_rect();
  void reset_cursor_rects();

  // Keys.
  void key_down(const appkit::Event& e);
  void key_up(const appkit::Event& e);
  void flags_changed(const appkit::Event& e);
  void cancel_operation(const appkit::Event& current);
  void insert_tab();
  void insert_back_tab();
  void update_potentially_stale_modifiers(const appkit::Event& e);

  // Text input client.
  void insert_text(const std::string& text) override;
  void set_marked_text(const std::string& text) override;
  void do_command_by_selector(const std::string&) override {}
  void unmark_text();
  bool has_marked_text() const { return !state_.marked_text.empty(); }
  TextRange marked_range() const;
  TextRange selected_range() const { return {kNotFound, 0}; }
  std::uint64_t character_index_for_point() const { return 0; }
  appkit::Rect first_rect_for_character_range() const;

  appkit::TextInputContext& input_context() { return *input_context_; }

 private:
  TessinView() = default;
  void queue(event::WindowEventKind e);
  void connect_signals();
  void handle_gdk(GdkEvent* e);

  GtkWidget* widget_ = nullptr;
  ViewState state_;
  std::unique_ptr<appkit::TextInputContext> input_context_;
};

// Places the window's title-bar buttons at the inset.
void inset_traffic_lights(appkit::Window& window, double x, double y);

}  // namespace tessin::platform_impl::platform::view
