#pragma once
// The helper runs in a process group of its own, so that a signal sent to the
// gatekeeper's whole group (`kill -TERM -<group>`, or a shell's `kill %1`)
// reaches it exactly once, through the relay. Being in another group than
// the gatekeeper, the helper would lose the terminal it reads; so, as a shell
// does for its jobs, the gatekeeper hands the terminal to the helper's group
// while its own group holds it, and mirrors the helper's job-control stops:
// when the helper stops for the terminal, the gatekeeper's group stops the
// same way, and when that group is continued, the helper is continued too.
#include <signal.h>
#include <sys/types.h>

namespace key {

// The signals the relay thread takes besides the relayed six: SIGCHLD (the
// helper stopped) and SIGCONT (the gatekeeper was continued).
sigset_t job_signals();

class JobControl {
 public:
  // Over the controlling terminal, when the gatekeeper has one and reads it.
  static JobControl here();
  JobControl(JobControl&& other) noexcept;
  JobControl& operator=(JobControl&&) = delete;
  ~JobControl();

  // Gives the terminal to the helper's group when the gatekeeper's group has it.
  void give(pid_t helper) const;
  // Takes the terminal back from the helper's group when that group has it.
  void take_back(pid_t helper) const;

  // The helper stopped with `sig`: with a terminal, the gatekeeper's group stops alike when
  // the gatekeeper leads it, the gatekeeper alone otherwise (the job whoever
  // runs the gatekeeper sees is stopped, and no one else), and on its return the
  // helper is continued. A stop the system discards for an orphaned group
  // leaves a stopped-at-the-keyboard helper running, as its own group would
  // have; a helper stopped for terminal input stays stopped until the
  // gatekeeper is continued, instead of stopping again and again. Without a
  // terminal the gatekeeper goes on serving the helper's channel.
  void helper_stopped(pid_t helper, int sig) const;
  // The gatekeeper was continued: the terminal goes back to the helper when
  // the gatekeeper's group is in the foreground, and the helper continues.
  void continued(pid_t helper) const;

 private:
  explicit JobControl(int tty) : tty_(tty) {}
  int tty_ = -1;
};

}  // namespace key
