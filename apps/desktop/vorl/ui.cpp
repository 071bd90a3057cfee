// What the web view asks of its UI: windows that pages open, camera and
// microphone permissions, the page title, and the back and forward buttons.
#include <algorithm>
#include <string>

#include "vorl/inner.h"
#include "vorl/mouse.h"

namespace vorl {
namespace {

// The window a page opened, shown with the size and position the page asked
// for; what it did not ask for stays the opener's.
void show_new_window(WebKitWebView* child, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  WebKitWindowProperties* asked = webkit_web_view_get_window_properties(child);
  GdkRectangle g{0, 0, 0, 0};
  webkit_window_properties_get_geometry(asked, &g);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_default_size(window, &width, &height);
  if (g.width > 0) width = g.width;
  if (g.height > 0) height = g.height;
  gtk_window_set_default_size(window, width, height);
  if (g.x != 0 || g.y != 0) gtk_window_move(window, g.x != 0 ? g.x : x, g.y != 0 ? g.y : y);
  gtk_window_set_resizable(window, webkit_window_properties_get_resizable(asked));
  gtk_widget_show_all(GTK_WIDGET(window));
}

// A page's window.open: the app's handler decides; "allow" opens a plain
// window holding a related web view, kept until it closes.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  if (!inner->new_window_handler) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  NewWindowFeatures features;
  features.opener = view;
  features.by_click = webkit_navigation_action_is_user_gesture(action) && inner->take_click(url);
  NewWindowResponse answer = inner->new_window_handler(url, features);
  switch (answer.kind) {
    case NewWindowResponse::Kind::Create: return answer.webview ? GTK_WIDGET(answer.webview) : nullptr;
    case NewWindowResponse::Kind::Deny: return nullptr;
    case NewWindowResponse::Kind::Allow: break;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* child = webkit_web_view_new_with_related_view(view);
  gtk_container_add(GTK_CONTAINER(window), child);
  // The opener's window frame until the page's own asks are known.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) {
    int x = 0, y = 0, width = 800, height = 600;
    gtk_window_get_position(GTK_WINDOW(top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  }
  inner->new_windows.push_back(window);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(show_new_window), window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer d) {
    auto& list = static_cast<InnerWebView*>(d)->new_windows;
    std::erase(list, w);
  }), inner);
  return child;
}

enum Decision { Grant, Deny, Prompt };

Decision ask(const MediaPermissionHandler& hook, std::uint8_t kind) {
  switch (hook(kind)) {
    case 0: return Grant;
    case 1: return Deny;
    default: return Prompt;
  }
}

Decision decide(const MediaPermissionHandler& hook, bool mic, bool cam) {
  if (!hook) return cam && !mic ? Grant : Deny;
  if (mic && cam) {
    Decision a = ask(hook, 0), b = ask(hook, 1);
    return a == Grant && b == Grant ? Grant : (a == Deny || b == Deny) ? Deny : Prompt;
  }
  return ask(hook, mic ? 0 : cam ? 1 : 15);
}

// A request the person decides, asked as a browser asks: in a dialog over
// the page's window that names the page's origin and what it wants. Closing
// the dialog, or the window going away, refuses.
struct Asked {
  WebKitPermissionRequest* request;
  bool answered = false;
};

std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  WebKitSecurityOrigin* origin = uri ? webkit_security_origin_new_for_uri(uri) : nullptr;
  if (!origin) return "this page";
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text ? text : "this page";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

void ask_person(WebKitWebView* view, WebKitPermissionRequest* request, bool mic, bool cam) {
  const char* what = mic && cam ? "your camera and microphone"
                     : cam      ? "your camera"
                     : mic      ? "your microphone"
                                : "a capture device";
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to use %s?", origin_of(view).c_str(), what);
  gtk_window_set_title(GTK_WINDOW(dialog), "Allow access?");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  auto* asked = new Asked{WEBKIT_PERMISSION_REQUEST(g_object_ref(request))};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* a = static_cast<Asked*>(data);
                     a->answered = true;
                     if (response == GTK_RESPONSE_ACCEPT)
                       webkit_permission_request_allow(a->request);
                     else
                       webkit_permission_request_deny(a->request);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   asked);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* a = static_cast<Asked*>(data);
                     if (!a->answered) webkit_permission_request_deny(a->request);
                     g_object_unref(a->request);
                     delete a;
                   }),
                   asked);
  gtk_widget_show(dialog);
}

// Grant and deny answer at once; "Prompt" asks the person.
void settle(WebKitWebView* view, WebKitPermissionRequest* request, Decision d, bool mic, bool cam) {
  if (d == Grant) webkit_permission_request_allow(request);
  if (d == Deny) webkit_permission_request_deny(request);
  if (d == Prompt) ask_person(view, request, mic, cam);
}

// Run in the top page (in the app's own script world, out of the page's
// reach): whether a frame of another origin may be the one asking. That is
// so when an iframe's "allow" names the microphone (the engine then lets that
// frame ask, whatever its origin), or when the page holds frames this walk
// cannot see (closed shadow trees, plug-in documents). Same-origin frames are
// walked into; their own requests are judged rightly by the top address.
constexpr const char* kHandsOnMicrophone = R"JS((() => {
  const walk = (doc, win) => {
    let seen = 0;
    const visit = (root) => {
      for (const el of root.querySelectorAll('*')) {
        if (el.shadowRoot && visit(el.shadowRoot)) return true;
        if (el.localName !== 'iframe' && el.localName !== 'frame') continue;
        seen++;
        if (/microphone/i.test(el.getAttribute('allow') || '')) return true;
        let inner = null;
        try { inner = el.contentDocument; } catch (e) {}
        if (inner && walk(inner, el.contentWindow)) return true;
      }
      return false;
    };
    return visit(doc) || win.frames.length > seen;
  };
  return walk(document, window);
})())JS";

// A microphone request held while the top page's frames are read.
struct Pending {
  WebKitPermissionRequest* request;
  MediaPermissionHandler hook;
  bool cam;
};

void on_frames_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  const bool only_page = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  const Decision d = only_page ? decide(pending->hook, true, pending->cam) : Deny;
  settle(WEBKIT_WEB_VIEW(source), pending->request, d, true, pending->cam);
  g_object_unref(pending->request);
}

// Camera and microphone requests. Cross-origin frames are kept from them by
// the engine's permissions policy unless the page hands one the device. The
// request names neither the frame nor the origin that asked, so a microphone
// request while the page may have handed the microphone to another frame is
// refused: it cannot be told from the page's own. The hook decides the rest;
// "Prompt" asks the person (the engine's own default would refuse without a
// word).
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* inner = static_cast<InnerWebView*>(data);
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  bool mic = webkit_user_media_permission_is_for_audio_device(media);
  bool cam = webkit_user_media_permission_is_for_video_device(media);
  if (mic) {
    auto* pending = new Pending{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                inner->permission_handler, cam};
    webkit_web_view_evaluate_javascript(view, kHandsOnMicrophone, -1, kIpcWorld, nullptr, nullptr,
                                        on_frames_read, pending);
    return TRUE;
  }
  settle(view, request, decide(inner->permission_handler, mic, cam), mic, cam);
  return TRUE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (inner->title_handler) inner->title_handler(title ? title : "");
}

// GDK numbers the back and forward buttons 8 and 9; pages know them as 3 and 4.
gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->button != 8 && event->button != 9) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  if (!(zoom > 0)) zoom = 1;
  MouseButtonEvent e;
  e.press = event->type == GDK_BUTTON_PRESS;
  e.button = event->button == 8 ? 3 : 4;
  GdkModifierType state = static_cast<GdkModifierType>(event->state);
  int buttons = 0;
  if (state & GDK_BUTTON1_MASK) buttons |= 1;
  if (state & GDK_BUTTON3_MASK) buttons |= 2;
  if (state & GDK_BUTTON2_MASK) buttons |= 4;
  if (e.press) buttons |= 1 << e.button;
  e.buttons = buttons;
  e.x = event->x / zoom;
  e.y = event->y / zoom;
  e.ctrl = state & GDK_CONTROL_MASK;
  e.shift = state & GDK_SHIFT_MASK;
  e.alt = state & GDK_MOD1_MASK;
  e.meta = state & GDK_SUPER_MASK;
  std::string script = create_js_mouse_event(e);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return TRUE;  // the engine does not see the button
}

}  // namespace

void attach_ui(InnerWebView& inner) {
  auto* view = inner.webview;
  inner.signals.push_back(g_signal_connect(view, "create", G_CALLBACK(on_create), &inner));
  inner.signals.push_back(g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &inner));
  if (inner.title_handler)
    inner.signals.push_back(g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &inner));
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  inner.signals.push_back(g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr));
  inner.signals.push_back(g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), nullptr));
}

}  // namespace vorl
