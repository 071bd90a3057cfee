/*
 * Keeps GLib's main loop on the main thread and funnels exits through it. Exit statuses are merged
 * into one atomic that only rises, so requests from several threads may come in any order.
 */
#include "bin/tostary/platform.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/thread.h"

namespace tostary::platform {
namespace {

std::atomic<int> g_status{0};

void raise_status(int code) {
  int seen = g_status.load();
  // A failed exchange reloads seen, so the loop ends once a status at least as high is stored.
  while (code > seen && !g_status.compare_exchange_weak(seen, code)) {
  }
}

[[noreturn]] void panic(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace

[[noreturn]] void exit_now(int code) {
  raise_status(code);
  std::fflush(nullptr);
  // _exit: other threads may still be running; no static destructor may run under them.
  ::_exit(g_status.load());
}

void exit(int code) {
  raise_status(code);
  // The status is already recorded, so the callback passes 0, which cannot lower it.
  g_main_context_invoke(
      nullptr, [](gpointer) -> gboolean { exit_now(0); }, nullptr);
}

void own_main_context() {
  if (!g_main_context_acquire(g_main_context_default()))
    panic("tostary: the main loop is another thread's");
}

[[noreturn]] void run(std::function<void()> body, std::function<void()> setup) {
  if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid)))
    panic("tostary: main must run on the main thread");
  // Must come before setup and the input thread, so that work handed over by other threads waits
  // for this one.
  own_main_context();
  base::name_this_thread("tostary-main");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  if (setup) setup();
  try {
    base::spawn_named("tostary-in", std::move(body)).detach();
  } catch (...) {
    panic("tostary: can't start the input thread");
  }
  for (;;) g_main_loop_run(loop);
}

}  // namespace tostary::platform
