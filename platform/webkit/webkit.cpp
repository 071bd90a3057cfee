#include "platform/webkit/webkit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace platform::webkit {

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

WebKitWebContext* context() { return webkit_web_context_get_default(); }

void turn_main_loop(std::chrono::milliseconds slice) {
  bool fired = false;
  guint timer = g_timeout_add(static_cast<guint>(slice.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  // One blocking iteration handles either a real event or the timer.
  g_main_context_iteration(nullptr, TRUE);
  if (!fired) g_source_remove(timer);
}

void on_main_thread(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  }, boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

std::string json_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "";
  char* json = jsc_value_to_json(value, 0);
  std::string out = json ? json : "";
  g_free(json);
  return out;
}

}  // namespace platform::webkit
