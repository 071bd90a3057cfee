/*
 * Defines two process-wide flags, atomic so threads can share them.
 */
#include "selftest/steps.h"

namespace selftest {

std::atomic<bool> TERM_DONE{false};
std::atomic<bool> KEPT_STOP{false};

}  // namespace selftest
