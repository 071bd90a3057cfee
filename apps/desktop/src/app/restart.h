#pragma once
// Restarting the app: a new process of the same program and arguments
// starts and this one ends. A plain restart: the new one waits for this one
// to end (so that it becomes the single instance and finds the preferences
// this one left). A restart into an update: this one hands the instance on
// to the new one (never letting it be free, so a start meanwhile hands its
// request over rather than running the unproven program as an app of its
// own) and waits while the new one comes up; once that one has its window
// and its first log line it says so, and this one steps aside, out of
// sight, and watches it settle: only once it has run a while (or ended
// well, by a quit) does this one end. A new program that is not the
// version it was installed as says its version instead and ends. Until
// then this one can still put the old installation back and go on.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/result.h"

namespace app {

// The variable that tells a restarted app whom to wait for.
inline constexpr const char* kRestartAfter = "OMBREL_RESTART_AFTER";
// The variable naming the descriptor on which a restarted app tells the
// process that started it that it runs.
inline constexpr const char* kRestartUp = "OMBREL_RESTART_UP";
// The variable naming the version a restart into an update installed: a
// program that is another version says so on the word and ends at once, so
// the process before it goes on and is not asked to install it again.
inline constexpr const char* kRestartAs = "OMBREL_RESTART_AS";
// The variable naming the descriptor of the single instance's lock that a
// restart into an update hands on.
inline constexpr const char* kHandedLock = "OMBREL_INSTANCE_LOCK";

// Why a restart into an update did not come up, and the version the new
// program says it is when that is not the one it was installed as.
struct NotUp {
  std::string why;
  std::optional<std::string> says;
};

// How a restart into an update waits: for the new program's word that it
// runs, and then for it to settle (to have run this long); and what this
// app does meanwhile: steps aside once the new one runs, and comes back
// when it did not settle.
struct Trial {
  std::chrono::milliseconds start{0}, settle{0};
  std::function<void()> step_aside{}, come_back{};
};

// Starts the new process and waits, at most `trial.start` (0: not at all),
// until it tells that it runs, then until it has settled: it has run
// `trial.settle`, or ended with status 0 (a quit); then sets the quitting
// flag, runs `before_end` and asks the loop to end. When the flag was set
// already (a quit under way) the new process is stopped and the quit goes
// on; `before_end` runs all the same. On an error (it could not start, it
// ended before it told or before it settled, it did not tell in time, it is
// not the version `as_version` names) the new process does not run, this
// app is the instance again (and has come back, when it had stepped aside),
// and the error says how the new one fared. Any thread but the loop's.
std::expected<void, NotUp> restart(const Shared& app, const std::function<void()>& before_end,
                                   const Trial& trial, const std::string& as_version = {});
// The same with nothing to do before the end and no wait, for a restart of
// the program that runs now; an error is only logged.
void restart(const Shared& app);
// In a restarted app, before anything else: after a plain restart, waits
// (at most 20 s) for the process that restarted it to end; after a restart
// into an update, keeps the word for `tell_previous_it_runs`, unless
// `own_version` is not the version it was installed as: then it says its
// version on the word, one line on standard error, and ends with status 1.
void wait_for_previous(std::string_view own_version);
// In a restarted app: the descriptor of the instance's lock handed on to it,
// or -1. Once only.
int handed_lock();
// In a restarted app, once it has its window and its first log line: tells
// the process that restarted it into an update that it runs. Once only;
// nothing to do after a plain restart.
void tell_previous_it_runs();
// In a program started into an update that found another instance: an app
// from before the word waited for the window holds the instance while it
// waits, so it is told at once, as it expects, and this waits (at most 20 s)
// for it to end. True when it has ended; false when this was no such start.
bool hand_over_to_an_older_app();

}  // namespace app
