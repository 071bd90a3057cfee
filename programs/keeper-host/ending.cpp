#include "keeper-host/ending.h"
#include "keeper-host/leaving.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

namespace vsl_keeper_host::ending {
namespace {

// Read by the signal handler, so plain fixed storage set before the
// handlers are installed.
char sock_path_[4096];
char prefix_[64];  // "keeper host: session {id} ends: "
std::atomic<bool> said_{false};

// Signals whose default action ends the process. SIGKILL and SIGSTOP cannot
// be caught; SIGHUP and SIGPIPE are ignored by the host.
constexpr int kFatal[] = {SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                          SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                          SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void put(const char* s) {
  for (std::size_t n = std::strlen(s); n > 0;) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w, n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: only write, unlink, sigaction and raise.
void on_signal(int sig) {
  int saved = errno;
  if (!said_.exchange(true)) {
    char num[16];
    int i = sizeof num - 1;
    num[i] = '\0';
    unsigned v = static_cast<unsigned>(sig);
    do num[--i] = static_cast<char>('0' + v % 10);
    while ((v /= 10) && i > 0);
    put(prefix_);
    put("signal ");
    put(num + i);
    const char* name = sigabbrev_np(sig);
    if (name) put(" (SIG"), put(name), put(")");
    put("\n");
  }
  if (sock_path_[0]) ::unlink(sock_path_);
  // Ended from outside: the shell's start-up folders go first.
  if ((sig == SIGTERM || sig == SIGINT) && leaving::pass_on(sig)) {
    errno = saved;
    return;
  }
  // The default action then ends the process as the signal meant to (with a
  // core dump where it makes one).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  errno = saved;
  ::raise(sig);
}

void on_terminate() {
  std::string what = "an exception nothing caught";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = fmt::format("an exception nothing caught: {}", x.what());
    } catch (...) {
    }
  }
  say(what);
  if (sock_path_[0]) ::unlink(sock_path_);
  ::signal(SIGABRT, SIG_DFL);  // said already; abort as usual
  std::abort();
}

void on_exit() {
  if (!sock_path_[0]) return;
  say("exit was called");
  ::unlink(sock_path_);
}

}  // namespace

void say(std::string_view why) {
  if (said_.exchange(true)) return;
  std::fputs(fmt::format("{}{}\n", prefix_, why).c_str(), stderr);
  std::fflush(stderr);
}

void watch(const std::string& sock_path, std::uint32_t id) {
  fmt::format_to_n(prefix_, sizeof prefix_ - 1, "keeper host: session {} ends: ", id);
  std::strncpy(sock_path_, sock_path.c_str(), sizeof sock_path_ - 1);
  std::set_terminate(on_terminate);
  std::atexit(on_exit);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatal) ::sigaction(sig, &sa, nullptr);
}

void forget() {
  sock_path_[0] = '\0';
}

}  // namespace vsl_keeper_host::ending
