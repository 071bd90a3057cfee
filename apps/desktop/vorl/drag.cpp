// Files dragged over a web view: the app's drag-drop handler sees the drag
// (enter with the paths, over, drop with the paths, leave) before the
// engine; what it consumes the engine never sees.
//
// GTK has no entering event: the first motion of a drag is the entering, and
// the dragged paths arrive later as the drag's data. Until they have come the
// drag is held; then the handler decides, and a drag it does not take is
// handed to the engine's own motion handling as if it had just come in. GTK
// also leaves a view just before a drop on it; that leaving is held back one
// turn, and dropped when the drop follows.
#include <cmath>
#include <limits>

#include "vorl/inner.h"

namespace vorl {
namespace {

constexpr guint kUriList = 1;

std::int32_t coordinate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

GtkWidgetClass* engine() { return GTK_WIDGET_CLASS(g_type_class_peek(WEBKIT_TYPE_WEB_VIEW)); }

std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
  std::vector<std::filesystem::path> out;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (!file) continue;  // not a local file
    gchar* text = g_utf8_make_valid(file, -1);
    out.emplace_back(text);
    g_free(text);
    g_free(file);
  }
  g_strfreev(uris);
  return out;
}

bool offer(InnerWebView& inner, DragDropEvent event) {
  return inner.drag_handler && inner.drag_handler(event);
}

gboolean send_leave(gpointer data) {
  auto& inner = *static_cast<InnerWebView*>(data);
  auto& d = inner.drag;
  d.leave_source = 0;
  bool consumed = offer(inner, {DragDropEvent::Kind::Leave, {}, 0, 0});
  if (!consumed && d.context && engine()->drag_leave)
    engine()->drag_leave(GTK_WIDGET(inner.webview), d.context, d.time);
  d = DragState{};
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& inner = *static_cast<InnerWebView*>(data);
  auto& d = inner.drag;
  if (d.leave_source) {
    // It did leave, and comes in again: the leaving is told first.
    g_source_remove(d.leave_source);
    send_leave(&inner);
  }
  d.x = coordinate(x);
  d.y = coordinate(y);
  if (d.context != context) {
    // Entering: ask for the paths; the drag waits for them.
    std::int32_t at_x = d.x, at_y = d.y;
    d = DragState{};
    d.context = context;
    d.waiting = true;
    d.x = at_x;
    d.y = at_y;
    d.time = time;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool offered = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      offered = offered || GDK_POINTER_TO_ATOM(t->data) == uri_list;
    if (!offered) {
      d.waiting = false;
      d.consumed = offer(inner, {DragDropEvent::Kind::Enter, {}, d.x, d.y});
      if (!d.consumed) return FALSE;
      gdk_drag_status(context, GDK_ACTION_COPY, time);
      return TRUE;
    }
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
  }
  if (d.waiting) return TRUE;
  if (offer(inner, {DragDropEvent::Kind::Over, {}, d.x, d.y})) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }
  return FALSE;  // the engine's own handling
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto& inner = *static_cast<InnerWebView*>(data);
  auto& d = inner.drag;
  if (d.context != context || !d.waiting) return;  // data the engine asked for
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  d.waiting = false;
  d.paths = paths_of(selection);
  d.consumed = offer(inner, {DragDropEvent::Kind::Enter, d.paths, d.x, d.y});
  if (d.consumed)
    gdk_drag_status(context, GDK_ACTION_COPY, time);
  else if (engine()->drag_motion)
    engine()->drag_motion(widget, context, d.x, d.y, time);
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data) {
  auto& inner = *static_cast<InnerWebView*>(data);
  auto& d = inner.drag;
  if (d.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  d.time = time;
  if (!d.leave_source) d.leave_source = g_idle_add(send_leave, &inner);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& inner = *static_cast<InnerWebView*>(data);
  auto& d = inner.drag;
  bool held_leave = false;
  if (d.leave_source) {
    g_source_remove(d.leave_source);
    d.leave_source = 0;
    held_leave = true;
  }
  std::vector<std::filesystem::path> paths = d.context == context ? d.paths : decltype(paths){};
  bool consumed = offer(inner, {DragDropEvent::Kind::Drop, paths, coordinate(x), coordinate(y)});
  d = DragState{};
  if (!consumed) {
    // The engine gets the drag as GTK gives it: the leaving, then the drop.
    if (held_leave && engine()->drag_leave) engine()->drag_leave(widget, context, time);
    return FALSE;
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

}  // namespace

void attach_drag(InnerWebView& inner) {
  auto* view = inner.webview;
  // The engine is a drop target already; files are added to what it takes.
  GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view));
  if (targets)
    gtk_target_list_add_uri_targets(targets, kUriList);
  inner.signals.push_back(g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &inner));
  inner.signals.push_back(g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &inner));
  inner.signals.push_back(g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &inner));
  inner.signals.push_back(g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &inner));
}

void detach_drag(InnerWebView& inner) {
  if (inner.drag.leave_source) g_source_remove(inner.drag.leave_source);
  inner.drag.leave_source = 0;
}

}  // namespace vorl
