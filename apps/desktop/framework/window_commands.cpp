// The window group's page commands ("plugin:window|…"): a page acts on its
// own window only, and every command the group's manifest names answers.
#include "framework/detail/records.h"
#include "tessin/monitor.h"

namespace framework {

namespace {

// The four monitor commands share this shape, so a page reads the primary, listed, pointed-at and
// current monitor alike. Size and position are passed on as the handle gives them, with the scale
// factor beside them and not applied.
nlohmann::json monitor_json(const tessin::monitor::MonitorHandle& m) {
  auto size = m.size();
  auto at = m.position();
  return {{"name", m.name()},
          {"size", {{"width", size.width}, {"height", size.height}}},
          {"position", {{"x", at.x}, {"y", at.y}}},
          {"scaleFactor", m.scale_factor()}};
}

// Settles the call once, with the value or with the error's text. Positions, sizes and the theme
// do not come through here: window_command builds their JSON by hand.
template <class T>
void reply(const Invoke& call, const base::Result<T>& r) {
  if (r)
    call.resolve(*r);
  else
    call.reject(r.error());
}

// A Status carries no value, so success reaches the page as null.
void reply(const Invoke& call, const base::Status& r) {
  if (r)
    call.resolve(nullptr);
  else
    call.reject(r.error());
}

// None when the key is missing or holds something other than a number: 12 and 12.5 pass, "12" does
// not. Looking up a key in JSON that is not an object finds nothing, so a call without arguments
// gives none too.
std::optional<double> number(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Sizes and positions come as {"width","height"} / {"x","y"}, either bare or
// wrapped as {"Logical": {...}}.
nlohmann::json unwrap(const nlohmann::json& v) {
  // The one-key test makes begin() the wrapped value. {"Logical": {"width": 800, "height": 600}}
  // gives the inner object, while the bare {"width": 800, "height": 600} has two keys and comes
  // back as it is.
  if (v.is_object() && v.size() == 1 && (v.contains("Logical") || v.contains("Physical")))
    return v.begin().value();
  return v;
}

}  // namespace

// Answers true once the call has been resolved or rejected, and false, with the call still
// unanswered, for a command it does not know. Questions about the whole desktop are answered
// first, since they need no window; the rest act on the caller's window. It reads the records and
// GTK directly, so it belongs on the loop's thread.
bool App::window_command(const Invoke& call) {
  const auto& args = call.args;
  // Without a text label the command means the window it came from. The key is tested before it is
  // indexed, because indexing const JSON needs a key that exists.
  std::string label = args.is_object() && args.contains("label") && args["label"].is_string()
                          ? args["label"].get<std::string>()
                          : call.window_label;
  // The prefix is cut by length and not compared, so the caller must pass only commands of this
  // group: "plugin:window|show" leaves "show".
  std::string op = call.command.substr(std::string_view("plugin:window|").size());
  if (op == "get_all_windows") return call.resolve(window_labels()), true;
  if (op == "primary_monitor")
    return call.resolve(monitor_json(tessin::monitor::primary_monitor())), true;
  if (op == "available_monitors") {
    // Made as an array from the start, so that no monitors gives the page [] and not null.
    nlohmann::json all = nlohmann::json::array();
    for (const auto& m : tessin::monitor::available_monitors()) all.push_back(monitor_json(m));
    return call.resolve(all), true;
  }
  if (op == "monitor_from_point") {
    // A missing coordinate counts as 0. A point on no monitor is answered with null, not with a
    // rejection.
    auto m =
        tessin::monitor::from_point(number(args, "x").value_or(0), number(args, "y").value_or(0));
    return call.resolve(m ? monitor_json(*m) : nlohmann::json()), true;
  }
  if (op == "cursor_position") {
    // Without a seat the position stays at 0, 0, and the page still gets an answer.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return call.resolve({{"x", x}, {"y", y}}), true;
  }

  // A page acts on its own window only.
  WindowRecord* record = records_->window(label);
  // An unknown label and the label of another window get the same rejection.
  if (!record || label != call.window_label) {
    call.reject("Window " + label + " not found");
    return true;
  }
  // The handle finds the window by label on each call and reports failures as a Result or Status,
  // which the reply overloads pass on.
  Window w(weak_from_this(), label);
  // The native window serves what the handle does not offer, such as is_maximizable. The reference
  // holds through this call because closing is put off to a later turn.
  auto& u = record->window.inner();
  // None unless both width and height are there as numbers, so half a size is refused and not
  // filled in.
  auto size_arg = [&]() -> std::optional<Size> {
    auto v = unwrap(args.value("value", nlohmann::json()));
    if (!v.is_object() || !v.contains("width") || !v.contains("height") ||
        !v["width"].is_number() || !v["height"].is_number())
      return std::nullopt;
    return Size{v["width"].get<double>(), v["height"].get<double>()};
  };
  // A missing value means off: set_fullscreen without one leaves full screen.
  auto flag_arg = [&]() { return args.value("value", false); };

  if (op == "scale_factor")
    reply(call, w.scale_factor());
  else if (op == "inner_position" || op == "outer_position") {
    auto p = op == "inner_position" ? w.inner_position() : w.outer_position();
    if (p)
      call.resolve({{"x", p->x}, {"y", p->y}});
    else
      call.reject(p.error());
  } else if (op == "inner_size" || op == "outer_size") {
    auto s = op == "inner_size" ? w.inner_size() : w.outer_size();
    if (s)
      call.resolve({{"width", s->width}, {"height", s->height}});
    else
      call.reject(s.error());
  } else if (op == "is_fullscreen")
    reply(call, w.is_fullscreen());
  else if (op == "is_minimized")
    reply(call, w.is_minimized());
  else if (op == "is_maximized")
    reply(call, w.is_maximized());
  else if (op == "is_focused")
    reply(call, w.is_focused());
  else if (op == "is_decorated")
    reply(call, w.is_decorated());
  else if (op == "is_resizable")
    reply(call, w.is_resizable());
  else if (op == "is_maximizable")
    call.resolve(u.is_maximizable());
  else if (op == "is_minimizable")
    call.resolve(gtk_window_get_type_hint(u.ns_window()->gtk()) == GDK_WINDOW_TYPE_HINT_NORMAL);
  else if (op == "is_closable")
    call.resolve(gtk_window_get_deletable(u.ns_window()->gtk()) != 0);
  else if (op == "is_visible")
    reply(call, w.is_visible());
  else if (op == "is_enabled")
    call.resolve(gtk_widget_get_sensitive(GTK_WIDGET(u.ns_window()->gtk())) != 0);
  else if (op == "title")
    reply(call, w.title());
  else if (op == "current_monitor") {
    // Null when the window is on no known monitor.
    auto m = u.current_monitor_inner();
    call.resolve(m ? monitor_json(*m) : nlohmann::json());
  } else if (op == "theme") {
    auto dark = w.is_dark();
    if (dark)
      call.resolve(*dark ? "dark" : "light");
    else
      call.reject(dark.error());
  } else if (op == "is_always_on_top")
    reply(call, w.is_always_on_top());
  else if (op == "activity_name" || op == "scene_identifier")
    call.reject("Windows have no " +
                std::string(op == "activity_name" ? "activity name" : "scene identifier") +
                " on this system");
  else if (op == "internal_toggle_maximize" || op == "toggle_maximize") {
    // The drag region's double click: only a resizable window changes.
    if (op == "toggle_maximize" || u.shared_state()->lock()->resizable)
      u.set_maximized(!u.is_zoomed());
    // Resolves whether or not anything changed: a double click on the drag region of a fixed-size
    // window does nothing and is no error.
    call.resolve(nullptr);
  } else if (op == "start_dragging")
    reply(call, w.start_dragging());
  else if (op == "minimize")
    reply(call, w.minimize());
  else if (op == "unminimize")
    reply(call, w.unminimize());
  else if (op == "maximize")
    reply(call, w.maximize());
  else if (op == "unmaximize")
    reply(call, w.unmaximize());
  else if (op == "hide")
    reply(call, w.hide());
  else if (op == "show")
    reply(call, w.show());
  else if (op == "set_focus")
    reply(call, w.set_focus());
  else if (op == "center")
    reply(call, w.center());
  else if (op == "close" || op == "destroy") {
    // On a later turn: the page's own window must not go under its running call.
    std::weak_ptr<App> weak = weak_from_this();
    bool ask = op == "close";
    // The job holds the app weakly and the label by value, and looks the window up again when it
    // runs. The window may be gone by then, so the result is dropped.
    run_later([weak, label, ask] {
      auto app = weak.lock();
      if (!app) return;
      Window target(app, label);
      (void)(ask ? target.close() : target.destroy());
    });
    // Tells the page that the request was taken, not that the window has closed.
    call.resolve(nullptr);
  } else if (op == "set_title") {
    if (!args.contains("value") || !args["value"].is_string())
      call.reject("A title must be a text");
    else
      reply(call, w.set_title(args["value"].get<std::string>()));
  } else if (op == "set_size") {
    // The size is checked before the window is touched, so a bad argument changes nothing.
    auto s = size_arg();
    if (!s)
      call.reject("A size needs a width and a height");
    else
      reply(call, w.set_size(*s));
  } else if (op == "set_position") {
    auto v = unwrap(args.value("value", nlohmann::json()));
    if (!v.is_object() || !v.contains("x") || !v.contains("y") || !v["x"].is_number() ||
        !v["y"].is_number())
      call.reject("A position needs x and y");
    else
      reply(call, w.set_position(Point{v["x"].get<double>(), v["y"].get<double>()}));
  } else if (op == "set_fullscreen")
    reply(call, w.set_fullscreen(flag_arg()));
  else if (op == "set_always_on_top")
    reply(call, w.set_always_on_top(flag_arg()));
  else if (op == "request_user_attention") {
    // Null passes no attention type; every other value asks for the informational kind, whatever
    // the page named.
    u.request_user_attention(args.value("value", nlohmann::json()).is_null()
                                 ? std::nullopt
                                 : std::optional(tessin::window::UserAttentionType::Informational));
    call.resolve(nullptr);
  } else
    return false;
  // Reached by each branch above that has settled the call; only the unknown command leaves
  // earlier with false.
  return true;
}

}  // namespace framework
