/*
 * Builds the signal sets from scratch, emptying each one first because sigaddset needs a set
 * already initialised.
 */
#include "key/signals.h"

#include <initializer_list>

namespace key {

sigset_t relayed_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  return set;
}

sigset_t no_signals() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

}  // namespace key
