#include "key/job_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace key {
namespace {

// Moves the terminal's foreground to `group`. A process outside the foreground
// would be stopped for asking, unless it blocks SIGTTOU meanwhile.
void set_foreground(int tty, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(tty, group);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool pending(int sig) {
  sigset_t set;
  return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

}  // namespace

sigset_t job_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGCONT);
  return set;
}

JobControl JobControl::here() {
  // Only a helper that reads the terminal is run as its job: one started with
  // its input elsewhere (by a program, through a pipe) leaves the terminal to
  // whoever has it, and terminal signals reach it through the relay. The input
  // is the controlling terminal exactly when the system names its session.
  if (::tcgetsid(0) != ::getsid(0)) return JobControl(-1);
  return JobControl(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
}

JobControl::JobControl(JobControl&& other) noexcept : tty_(std::exchange(other.tty_, -1)) {}

JobControl::~JobControl() {
  if (tty_ >= 0) ::close(tty_);
}

void JobControl::give(pid_t helper) const {
  if (tty_ >= 0 && ::tcgetpgrp(tty_) == ::getpgrp()) set_foreground(tty_, helper);
}

void JobControl::take_back(pid_t helper) const {
  if (tty_ >= 0 && ::tcgetpgrp(tty_) == helper) set_foreground(tty_, ::getpgrp());
}

void JobControl::helper_stopped(pid_t helper, int sig) const {
  // A stop sent to the helper alone (SIGSTOP) is between the sender and the helper.
  if (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU) return;
  // With no terminal there is no shell to continue a stopped gatekeeper:
  // stopped, it would stop serving the key channel while whoever stopped the
  // helper continues it, and its requests would hang. The helper's stop
  // stays between it and its sender.
  if (tty_ < 0) return;
  take_back(helper);
  // The group is stopped only when it is the gatekeeper's own, as a shell
  // makes it for a job; in a group of whoever started the gatekeeper (an app
  // that made none for it), only the gatekeeper stops.
  if (::getpgrp() == ::getpid()) {
    ::killpg(::getpgrp(), sig);
  } else {
    ::kill(::getpid(), sig);
  }
  // Stopped and continued, SIGCONT waits for the relay thread, which calls
  // `continued`. Without it the system discarded the stop.
  if (!pending(SIGCONT) && sig == SIGTSTP) continued(helper);
}

void JobControl::continued(pid_t helper) const {
  give(helper);
  ::killpg(helper, SIGCONT);
}

}  // namespace key
