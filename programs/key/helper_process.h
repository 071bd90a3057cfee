#pragma once
// Starting the helper and living beside it: the helper is started stopped at
// its exec, checked, then let go; a refused helper takes the gatekeeper's
// place instead. Signals meant for the helper are relayed; its end is ours.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "key/helper_env.h"
#include "key/job_control.h"

namespace key {

struct StartedHelper {
  pid_t pid = -1;
  int channel = -1;  // the gatekeeper's end of the key channel
};

// Starts the helper with the other end of a new key channel as descriptor 3,
// only descriptors 0 to 3 open, an empty signal mask, default actions for
// the relayed signals, in a process group of its own. The helper is held, traced, at the end of its
// exec: the new program is loaded (so its image can be checked) but runs nothing until
// `resume_helper`.
base::Result<StartedHelper> spawn_helper(const std::string& path,
                                         const std::vector<std::string>& argv,
                                         const Environment& env);

// Lets the held helper run.
base::Status resume_helper(pid_t pid);

// Kills the held helper and waits until it has ended.
void kill_helper(pid_t pid);

// Replaces the gatekeeper by the helper, with `reason` in OMBREL_KEY_REFUSED and
// no key channel. Returns only when that failed, with the error.
std::string run_refused(const Environment& snapshot, const std::string& path,
                        const std::vector<std::string>& argv, std::string_view reason);

// Thread body: takes the relayed signals, which every other thread has
// blocked, and sends each to the helper once; takes the job signals too, and
// follows the helper's stops with `jobs`. Never returns.
[[noreturn]] void relay_signals(pid_t pid, std::shared_ptr<const JobControl> jobs);

// The helper's exit status, or 128 plus the signal that ended it; 1 when it
// cannot be waited for.
int wait_helper(pid_t pid);

}  // namespace key
