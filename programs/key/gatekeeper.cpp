#include "key/gatekeeper.h"

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "key/code_checks.h"
#include "key/command_line.h"
#include "key/helper_env.h"
#include "key/helper_process.h"
#include "key/job_control.h"
#include "key/key_channel.h"
#include "key/keychain_entries.h"
#include "key/signals.h"
#include "platform/security/keychain.h"

namespace key {
namespace {

// One line on standard error, written at once.
void say(std::string_view text) {
  std::string line = std::string(text) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(2, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void error(std::string_view text) {
  say(fmt::format("ombrel-key: {}", text));
}

std::string own_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : base::utf8::sanitize(path.native());
}

int forget(const CommandLine& cl) {
  const std::string& id = cl.operands[0];
  if (!is_entry_name(id)) {
    error("that is not a computer id");
    return kExitUsage;
  }
  auto handle = open_keychain(cl.keychain);
  if (!handle) {
    error(handle.error());
    return kExitFailed;
  }
  if (auto notice = fallback_notice(*handle, cl.keychain)) error(*notice);
  if (auto gone = keychain_delete(*handle, id); !gone) {
    error(gone.error());
    return kExitFailed;
  }
  return kExitDone;
}

int run(const CommandLine& cl) {
  const std::string own = own_path();
  const Environment snapshot = environment_snapshot();
  const std::string& helper = cl.operands[0];
  // The helper path as passed, then its arguments.
  const std::vector<std::string>& argv = cl.operands;

  // The helper runs either way; a helper the gatekeeper does not vouch for
  // runs in its place, told why, and without keys.
  auto refuse = [&](std::string_view reason) {
    error(run_refused(snapshot, helper, argv, reason));
    return kExitNotStarted;
  };

  auto certificate = certificate_hash();
  if (!certificate) {
    return refuse(
        "this gatekeeper is signed by no certificate, so an entry it made would not outlast its "
        "next build");
  }
  const std::string requirement_text = code_requirement(*certificate, read_code_list(helper));
  auto requirement = compile_requirement(requirement_text);
  if (!requirement) return refuse(requirement.error());
  if (auto vouched = check_helper_file(helper, *requirement); !vouched) {
    return refuse(vouched.error());
  }

  // From here the relayed signals and the job signals wait for the relay
  // thread. Every thread started later inherits the mask, the keychain's
  // (the Secret Service's connection has one) as well as the relay.
  sigset_t taken = relayed_signals(), job = job_signals(), before;
  sigorset(&taken, &taken, &job);
  pthread_sigmask(SIG_BLOCK, &taken, &before);
  auto handle = open_keychain(cl.keychain);
  if (!handle) {
    // A refused helper starts with the mask the gatekeeper was given.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return refuse(handle.error());
  }
  if (auto notice = fallback_notice(*handle, cl.keychain)) error(*notice);
  // An ignored SIGCHLD, inherited, would make the system reap the helper unseen.
  ::signal(SIGCHLD, SIG_DFL);
  // Shared with the relay thread, which outlives this function.
  auto jobs = std::make_shared<const JobControl>(JobControl::here());

  const Environment env = helper_environment(snapshot, own);
  auto started = spawn_helper(helper, argv, env);
  if (!started) {
    error(started.error());
    return kExitNotStarted;
  }
  if (auto checked = check_started_helper(started->pid, requirement_text); !checked) {
    kill_helper(started->pid);
    ::close(started->channel);
    error(checked.error());
    return kExitCheckFailed;
  }
  try {
    std::thread(relay_signals, started->pid, jobs).detach();
  } catch (const std::system_error& e) {
    kill_helper(started->pid);
    ::close(started->channel);
    error(fmt::format("the helper did not start (errno {})", e.code().value()));
    return kExitNotStarted;
  }
  jobs->give(started->pid);
  if (auto resumed = resume_helper(started->pid); !resumed) {
    jobs->take_back(started->pid);
    kill_helper(started->pid);
    ::close(started->channel);
    error(resumed.error());
    return kExitNotStarted;
  }
  serve_key_requests(started->channel, std::move(*handle));
  int status = wait_helper(started->pid);
  jobs->take_back(started->pid);
  return status;
}

}  // namespace

int gatekeeper_main(const std::vector<std::string>& args) {
  // No keychain call of this program may ask the person anything.
  security::set_user_interaction_allowed(false);
  auto cl = parse_command_line(args);
  if (!cl) {
    say(kUsage);
    return kExitUsage;
  }
  return cl->command == "forget" ? forget(*cl) : run(*cl);
}

}  // namespace key
