#include "platform/appkit/run_loop.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <vector>

namespace appkit {
namespace {

struct Observer {
  unsigned mask;
  std::int64_t order;
  std::function<void(Activity)> callout;
};

std::vector<Observer>& observers() {
  static auto* list = new std::vector<Observer>();
  return *list;
}

std::atomic<bool> stop_flag{false};

void fire(Activity activity) {
  // Copy first: an observer may add another one while it runs.
  std::vector<Observer> now = observers();
  for (auto& o : now)
    if (o.mask & activity) o.callout(activity);
}

}  // namespace

bool is_main_thread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void add_observer(unsigned mask, std::int64_t order, std::function<void(Activity)> callout) {
  // After every observer of the same order, so ties run in the order added.
  auto& list = observers();
  auto at = std::upper_bound(list.begin(), list.end(), order,
                             [](std::int64_t o, const Observer& b) { return o < b.order; });
  list.insert(at, {mask, order, std::move(callout)});
}

void wake_up() {
  g_main_context_wakeup(g_main_context_default());
}

void run_once(bool may_block) {
  GMainContext* ctx = g_main_context_default();
  if (!g_main_context_acquire(ctx)) return;
  fire(kBeforeWaiting);
  static std::vector<GPollFD> fds(16);
  gint max_priority = 0;
  gint timeout = 0;
  g_main_context_prepare(ctx, &max_priority);
  gint n;
  while ((n = g_main_context_query(ctx, max_priority, &timeout, fds.data(),
                                   static_cast<gint>(fds.size()))) > static_cast<gint>(fds.size()))
    fds.resize(static_cast<std::size_t>(n));
  if (!may_block) timeout = 0;
  GPollFunc poll = g_main_context_get_poll_func(ctx);
  poll(fds.data(), static_cast<guint>(n), timeout);
  fire(kAfterWaiting);
  if (g_main_context_check(ctx, max_priority, fds.data(), n)) g_main_context_dispatch(ctx);
  g_main_context_release(ctx);
}

void run() {
  stop_flag = false;
  while (!stop_flag.exchange(false)) run_once(true);
  fire(kExit);
}

void stop_running() {
  stop_flag = true;
  wake_up();
}

double absolute_time_now() {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

// ---- timer ----

struct RunLoopTimer::Source {
  GSource base;
  std::uint64_t fired;
};

namespace {
gboolean timer_dispatch(GSource* s, GSourceFunc, gpointer) {
  auto* src = reinterpret_cast<RunLoopTimer::Source*>(s);
  src->fired++;
  // Repeating with an interval of a tenth of a microsecond: the next fire date
  // is in the past at once, so the timer stays ready until it is moved.
  return G_SOURCE_CONTINUE;
}
GSourceFuncs timer_funcs = {nullptr, nullptr, timer_dispatch, nullptr, nullptr, nullptr};
}  // namespace

RunLoopTimer::RunLoopTimer() : fire_date_(DBL_MAX) {
  source_ = reinterpret_cast<Source*>(g_source_new(&timer_funcs, sizeof(Source)));
  source_->fired = 0;
  // Lowest priority: a timer that keeps firing must not starve GTK's own
  // sources (layout, painting and the motion events held for the frame clock).
  g_source_set_priority(&source_->base, G_PRIORITY_LOW);
  g_source_set_ready_time(&source_->base, -1);
  g_source_attach(&source_->base, g_main_context_default());
}

RunLoopTimer::~RunLoopTimer() {
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void RunLoopTimer::set_next_fire_date(double date) {
  fire_date_ = date;
  gint64 ready;
  if (date >= DBL_MAX)
    ready = -1;
  else if (date <= absolute_time_now())
    ready = 0;
  else
    ready = static_cast<gint64>(date * 1e6);
  g_source_set_ready_time(&source_->base, ready);
}

std::uint64_t RunLoopTimer::fired() const {
  return source_->fired;
}

// ---- source ----

struct RunLoopSource::Source {
  GSource base;
  std::atomic<bool> signalled;
  std::function<void()> perform;
};

namespace {
gboolean source_prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<RunLoopSource::Source*>(s)->signalled.load();
}
gboolean source_check(GSource* s) {
  return reinterpret_cast<RunLoopSource::Source*>(s)->signalled.load();
}
gboolean source_dispatch(GSource* s, GSourceFunc, gpointer) {
  auto* src = reinterpret_cast<RunLoopSource::Source*>(s);
  src->signalled = false;
  if (src->perform) src->perform();
  return G_SOURCE_CONTINUE;
}
void source_finalize(GSource* s) {
  auto* src = reinterpret_cast<RunLoopSource::Source*>(s);
  src->perform.~function();
  src->signalled.~atomic();
}
GSourceFuncs source_funcs = {source_prepare,  source_check, source_dispatch,
                             source_finalize, nullptr,      nullptr};
}  // namespace

RunLoopSource::RunLoopSource(std::function<void()> perform) {
  source_ = reinterpret_cast<Source*>(g_source_new(&source_funcs, sizeof(Source)));
  new (&source_->signalled) std::atomic<bool>(false);
  new (&source_->perform) std::function<void()>(std::move(perform));
  g_source_attach(&source_->base, g_main_context_default());
}

RunLoopSource::~RunLoopSource() {
  // Any thread: GLib finalizes the source once the main loop lets go of it.
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void RunLoopSource::signal() {
  source_->signalled = true;
  wake_up();
}

}  // namespace appkit
