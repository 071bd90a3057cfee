// The paint benchmark's pages in a WebKitGTK view, the app's own engine.
// The terminal page is the app's real term.html, answered on the app's page
// scheme from the embedded table under the app's content-security policy,
// as the app serves it. The peer page (@xterm/xterm) is answered on the same
// scheme without a policy, since xterm.js sets inline styles the app's
// policy refuses. The benchmark's script is run in the loaded page.
//
//   term_paint_webkit <script.js> <xterm.css> <calls.json>
//
// calls.json: [{"name": …, "page": "term" | "peer", "call": "<JS expression>"}];
// each call's expression gives a promise whose value is printed as one JSON
// line {"name": …, "result": …} (or "error").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "embedded/embedded.h"
#include "framework/assets/assets.h"
#include "framework/context.h"

namespace {

using nlohmann::json;

constexpr const char* kPeerPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>@font-face{font-family:Gohu;src:url(/GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf)}
body{margin:0;background:#111}</style><link rel="stylesheet" href="/bench-xterm.css"></head><body></body></html>)";

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Bench {
  embedded::Table table{embedded::pages()};
  std::string policy = config::content_security_policy();
  std::string script, xterm_css;
  json calls;
  std::size_t next = 0;
  WebKitWebView* view = nullptr;
  std::string page;  // the page loaded now
};

void finish(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
            const std::optional<std::string>& csp) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (csp) soup_message_headers_replace(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* b = static_cast<Bench*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = uri.substr(std::string(framework::kPageOrigin).size());
  if (path == "/bench-peer.html") return finish(request, kPeerPage, "text/html", std::nullopt);
  if (path == "/bench-xterm.css") return finish(request, b->xterm_css, "text/css", std::nullopt);
  auto served = framework::assets::serve(b->table, uri, framework::kPageOrigin, b->policy);
  if (!served) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  finish(request, served->body, served->mime, served->csp);
}

void run_next(Bench* b);

void print(const std::string& name, const json& value, const char* key) {
  std::printf("%s\n", json{{"name", name}, {key, value}}.dump().c_str());
  std::fflush(stdout);
}

void called(GObject* object, GAsyncResult* result, gpointer data) {
  auto* b = static_cast<Bench*>(data);
  const std::string name = b->calls[b->next]["name"];
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    print(name, error ? error->message : "no answer", "error");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    print(name, text ? json::parse(text, nullptr, false) : json(nullptr), "result");
    g_free(text);
    g_object_unref(value);
  }
  ++b->next;
  run_next(b);
}

void call(Bench* b) {
  const std::string body = b->script + "\n;await document.fonts.load('14px \"Gohu\"');\nreturn await (" +
                           b->calls[b->next]["call"].get<std::string>() + ");";
  webkit_web_view_call_async_javascript_function(b->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 called, b);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) call(static_cast<Bench*>(data));
}

// Each call in a freshly loaded page of its kind, so no run inherits the
// state of the one before.
void run_next(Bench* b) {
  if (b->next >= b->calls.size()) return gtk_main_quit();
  b->page = b->calls[b->next]["page"];
  const std::string url = std::string(framework::kPageOrigin) + (b->page == "term" ? "/term.html" : "/bench-peer.html");
  webkit_web_view_load_uri(b->view, url.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: term_paint_webkit <script.js> <xterm.css> <calls.json>\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Bench b;
  b.script = slurp(argv[1]);
  b.xterm_css = slurp(argv[2]);
  b.calls = json::parse(slurp(argv[3]), nullptr, false);
  if (!b.calls.is_array() || b.script.empty()) {
    std::fprintf(stderr, "term_paint_webkit: no script or no calls\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", answer, &b, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1900, 1000);
  b.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // WebGL for the peer's renderer that needs it; on by default, said here
  // because the run depends on it.
  webkit_settings_set_enable_webgl(webkit_web_view_get_settings(b.view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b.view));
  g_signal_connect(b.view, "load-changed", G_CALLBACK(loaded), &b);
  gtk_widget_show_all(window);
  run_next(&b);
  gtk_main();
  return 0;
}
