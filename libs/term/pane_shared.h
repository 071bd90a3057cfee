#pragma once
// The state a pane shares between its owner's handle and its threads,
// and the steps that several of the pane's sources use. Private to the pane.
//
// Lock order: `shell_out` and `queue` before `shell`; `engine` before `wake`,
// `images`, `shell` and `echo`; `shell` and `echo` before `hold`; `shell`
// before `osc_cwd`; `input` last, inside any of them. The sink is called with
// no lock held except `shell_out`, which keeps shell events in the order of
// the changes they report.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/echo.h"
#include "term/engine.h"
#include "term/fg.h"
#include "term/images.h"
#include "term/pacing.h"
#include "term/pane.h"
#include "term/shell.h"

namespace vsl_term::pane {

using Clock = std::chrono::steady_clock;

// Trace lines go to standard error while VSL_TRACE is set (read once).
bool tracing();
std::optional<std::string> text_env(const char* name);
std::uint64_t since_ns(Clock::time_point t);

struct Cmd {
  // Write: `Shared::input` has bytes the terminal did not take at once.
  // Hold: an input hold began, whose end the actor waits for.
  enum class Kind { Write, Hold, Resize, Close, Eof, Exited } kind;
  std::optional<std::uint32_t> code;
  bool signalled = false;  // Exited: a signal ended the program
};

// The actor's command queue: many senders, one receiver, unbounded.
class Channel {
 public:
  void send(Cmd cmd);
  // The next command; none when `until` passes first. The command returned
  // before is done by then.
  std::optional<Cmd> receive(std::optional<Clock::time_point> until = std::nullopt);
  // The actor has ended: later commands are dropped.
  void shut();
  // No command waits or is being carried out: input written now cannot
  // overtake one (a resize before the keys typed after it).
  bool idle();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Cmd> queue_;
  bool closed_ = false;
  bool working_ = false;  // the receiver carries out the command it took
};

struct ShellState {
  std::string cwd;
  std::uint64_t prompts = 0;
  bool integrated = false, running = false, fg_busy = false;
  // Keeper build.
  std::optional<std::uint64_t> submitted_at;  // `prompts` when a command block went out
  std::uint64_t written_ahead = 0;            // line ends written before the integration came up
  bool pending = false;                       // a bootstrapped shell still starting
  bool bootstrapped = false;                  // the integration bootstrap gave a launch
  bool marked_running = false;                // the last prompt mark said a command runs

  std::optional<out::Shell> reported;  // the state last reported

  bool busy() const { return running || fg_busy || marked_running; }
  // A Shell event when the state differs from the last one reported.
  std::optional<out::Shell> changed();
};

// One input-bar line: the text shown in its command block, the text sent.
struct QueuedLine {
  std::string shown, sent;
};

struct Shared {
  ~Shared();

  Sink sink;
  std::optional<std::string> start_cwd;
  Channel commands;

  // Fixed at spawn.
  bool keeper = false;
  bool keep_prompt = false;
  bool powershell = false;
  std::optional<pid_t> pid;

  std::mutex engine_mu;
  std::unique_ptr<engine::Engine> engine;

  std::mutex wake_mu;
  std::condition_variable wake_cv;
  pacing::State pacing;
  bool full = true;
  bool closed = false;
  bool framer_done = false;  // the frame thread has sent its last frame
  // Who builds the next frame: the frame thread from its decision to the
  // frame's hand-over, or another thread in `build_now`; never both.
  bool framing = false;
  bool building_here = false;
  // The builder's own: the last frame's number and when it was built.
  std::uint32_t frame_seq = 0;
  Clock::time_point last_build{};

  // The program's input. Every writer takes `input_mu`, which is taken
  // last, inside any other lock. A write that finds nothing waiting goes to
  // the terminal at once from the writing thread, without waiting (the
  // descriptor does not block); what the terminal does not take then waits
  // in `input` for the actor, which alone waits for room, and later writes
  // queue behind it, so input keeps its order.
  std::mutex input_mu;
  int input_fd = -1;          // -1 once the actor stopped the input
  std::string input;          // bytes waiting for the actor, oldest first
  bool input_queued = false;  // the actor has `input` to write

  std::mutex resize_mu;
  bool resize_pending = false;
  std::uint16_t resize_cols = 0, resize_rows = 0;

  Counters counters;

  std::mutex shell_out_mu;
  std::mutex shell_mu;
  ShellState shell;

  std::mutex echo_mu;
  echo::EchoFilter echo;

  // Keeper build: input typed while a command line goes to a PowerShell
  // shell waits in `held` until `hold_until` passes or the echo is read.
  std::mutex hold_mu;
  std::string held;
  std::optional<Clock::time_point> hold_until;

  std::mutex osc_cwd_mu;
  std::optional<std::string> osc_cwd;  // the last existing folder of an OSC 7 or 9;9

  std::mutex queue_mu;
  std::deque<QueuedLine> queue;  // the input bar's waiting lines, oldest first

  // The foreground probe. The foreground thread closes its descriptor when
  // the pane stops running; `probe_mu` keeps the accessors from using a
  // closed descriptor.
  std::mutex probe_mu;
  fg::Probe probe;

  std::mutex images_mu;
  images::Images images;
  std::uint32_t next_mark = 0;  // engine marks of placed images; never reused

  // Set (under the images lock) while the reader holds events of a read
  // that the owner has not seen yet. The frame thread reports no placements
  // meanwhile, since they may name images the owner does not know yet; the
  // reader marks the screen dirty once it has handed its events over.
  bool outs_pending = false;

  std::mutex last_output_mu;
  Clock::time_point last_output = Clock::now();

  std::atomic<std::uint32_t> cell_px{(9u << 16) | 18u};
  std::mutex state_mu;
  PaneState state = PaneState::Starting;
  std::atomic<bool> focused{false};

  PaneState get_state();
  void set_state(PaneState s);
  // Takes the wake lock, applies `change` and wakes the frame thread.
  template <class F>
  void wake(F&& change) {
    std::lock_guard lock(wake_mu);
    change();
    wake_cv.notify_all();
  }
  void mark_dirty(bool full_frame = false);
  // Builds a frame on the calling thread and hands it to the sink when the
  // frame thread waits and the screen changed soon after input (a key's
  // echo), which saves the echo the frame thread's wake-up; false when it
  // did not, and the caller marks the screen dirty as usual.
  bool build_now();
  // One frame of the screen to the sink; with a synchronized update under
  // way (and not `last`), builds nothing and says until when it lasts.
  // Called by the one thread that builds (`framing`, `building_here`).
  std::optional<Clock::time_point> build_frame(bool full_frame, bool last);
  // Input for the program, in the order of the calls.
  void send_write(std::string_view bytes);
  // Engine events become commands (replies) or Out events, in order.
  void dispatch(std::vector<engine::EngineEvent>& events);
  // What typing does before its bytes go out: the view returns to the live
  // screen, and the frame thread learns of the input.
  void note_typing();
};

// The pane's threads.
void reader(std::shared_ptr<Shared> s, int fd);
void waiter(std::shared_ptr<Shared> s, pid_t pid, std::optional<std::filesystem::path> dir);
void foreground(std::shared_ptr<Shared> s);
void framer(std::shared_ptr<Shared> s);
void actor(std::shared_ptr<Shared> s, int writer, pid_t pid, std::uint16_t cols,
           std::uint16_t rows);

// Keeper build.

// The variables of an outside assistant tool that a kept shell does not inherit.
bool assistant_variable(std::string_view name);
using shell::is_powershell;

// Counts the line ends written ahead of a bootstrapped shell's integration,
// ends its start-up state, and returns the view to the live screen.
void note_input(Shared& s, std::string_view bytes);
// Ends a bootstrapped shell's start-up state, emptying the provisional folder.
void abandon_pending(Shared& s);
// Ends the input hold; held input goes out as one write.
void release_hold(Shared& s);
// Queues a command line behind whatever input is held, then holds later
// input for 500 ms when the shell is PowerShell.
void send_held_then(Shared& s, std::string command);
// Gives back to the shell the lines it was sent before its integration came
// up and now reports as typeahead; the rest, cleaned, joins `texts`. Called
// with `shell_out` and `shell` held.
void give_back(Shared& s, ShellState& shell, std::string_view typeahead,
               std::vector<std::string>& texts);
// Whether the input bar should wait: a shell starting, a command running or
// a command line sent without a prompt since, or output less than 900 ms ago.
bool shell_busy(Shared& s);
// A command line as the terminal's Enter key sends it: CR LF and LF become
// CR, and a final CR.
std::string enter_line(std::string_view text);

}  // namespace vsl_term::pane
