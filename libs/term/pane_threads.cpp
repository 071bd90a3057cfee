// The pane's threads other than the reader: "vsl-wait" waits for the
// program, "vsl-fg" probes the foreground program, "vsl-frame" paces frames
// and "vsl-actor" resizes and closes the terminal and writes the input the
// terminal could not take at once.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "term/pane_shared.h"
#include "term/pty.h"
#include "term/shell.h"
#include "term/stamp.h"

namespace vsl_term::pane {
namespace {

constexpr auto kHangUpAgain = std::chrono::milliseconds(200);
constexpr auto kKillAfter = std::chrono::seconds(3);

// Whether a program has taken the terminal out of line mode (no echo, or
// no canonical input); nothing when its settings cannot be read.
std::optional<bool> raw_mode(Shared& s) {
  std::lock_guard lock(s.probe_mu);
  termios t{};
  if (s.probe.fd < 0 || ::tcgetattr(s.probe.fd, &t) != 0) return std::nullopt;
  return (t.c_lflag & ECHO) == 0 || (t.c_lflag & ICANON) == 0;
}

void probe_busy(Shared& s) {
  std::lock_guard out(s.shell_out_mu);
  std::optional<out::Shell> change;
  {
    std::lock_guard lock(s.shell_mu);
    bool busy;
    {
      std::lock_guard probe(s.probe_mu);
      busy = s.probe.foreground().has_value();
    }
    s.shell.fg_busy = busy;
    change = s.shell.changed();
  }
  if (change) s.sink(std::move(*change));
}

// The shell exited by itself: the command its integration marked as started
// was the one that ended it (`exit`, `logout`), so nothing runs in it any
// more. (A shell a signal ended keeps the marks: they name what ran.)
void shell_exited(Shared& s) {
  std::lock_guard out(s.shell_out_mu);
  std::optional<out::Shell> change;
  {
    std::lock_guard lock(s.shell_mu);
    if (!s.shell.running && !s.shell.marked_running) return;
    s.shell.running = s.shell.marked_running = false;
    change = s.shell.changed();
  }
  if (change) s.sink(std::move(*change));
}

}  // namespace

void waiter(std::shared_ptr<Shared> s, pid_t pid, std::optional<std::filesystem::path> dir) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  std::optional<std::uint32_t> code;
  bool signalled = false;
  if (r == pid) {
    if (WIFEXITED(status)) {
      code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
      signalled = true;
    }
  }
  if (dir) shell::remove_temp_dir(*dir);
  s->commands.send({Cmd::Kind::Exited, code, signalled});
}

void foreground(std::shared_ptr<Shared> s) {
  int raw_probes = 0;  // cycles in a row that found the terminal out of line mode
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (s->get_state() != PaneState::Running) break;
    bool integrated, pending;
    {
      std::lock_guard lock(s->shell_mu);
      integrated = s->shell.integrated;
      pending = s->shell.pending;
    }
    if (pending) {
      // A program that reads keys one by one owns the terminal before the
      // shell's first prompt came: the shell is no longer just starting.
      raw_probes = raw_mode(*s).value_or(false) ? raw_probes + 1 : 0;
      if (raw_probes >= 2) abandon_pending(*s);
      continue;
    }
    if (integrated) probe_busy(*s);
  }
  std::lock_guard lock(s->probe_mu);
  if (s->probe.fd >= 0) ::close(s->probe.fd);
  s->probe.fd = -1;
}

std::optional<Clock::time_point> Shared::build_frame(bool full, bool last) {
  frame::Bytes buf;
  buf.reserve(pacing::kInitialFrameBuffer);
  auto started = Clock::now();
  bool wrote;
  std::optional<std::vector<images::Shown>> placed;
  std::vector<engine::EngineEvent> events;
  {
    std::lock_guard lock(engine_mu);
    if (auto deadline = engine->sync_deadline()) {
      if (*deadline > Clock::now() && !last) return deadline;
      engine->stop_sync(events);
    }
    {
      // A full frame asked for since the builder looked is this one.
      std::lock_guard wake(wake_mu);
      pacing.dirty = false;
      full = full || this->full;
      this->full = false;
    }
    ++frame_seq;
    wrote = engine->snapshot(buf, frame_seq, full);
    std::lock_guard images_lock(images_mu);
    if (!outs_pending) {
      std::vector<engine::Mark> marks;
      if (images.placed()) marks = engine->marks(pacing::kMarkLookBack);
      placed = images.placements(marks, engine->alt_screen());
    }
  }
  dispatch(events);
  if (wrote) {
    counters.build_nanos += since_ns(started);
    counters.frames += 1;
    counters.frame_bytes += buf.size();
    {
      std::lock_guard lock(wake_mu);
      pacing.sent_seq = frame_seq;
      pacing.last_frame = Clock::now();
    }
    stamp::at("frame");
    sink(out::Frame{std::move(buf)});
  }
  if (placed) sink(out::Placements{std::move(*placed)});
  last_build = Clock::now();
  return std::nullopt;
}

bool Shared::build_now() {
  bool full_frame;
  {
    std::lock_guard lock(wake_mu);
    if (framing || building_here || closed || !pacing::recent_input(pacing, Clock::now()))
      return false;
    building_here = true;
    pacing.dirty = true;
    full_frame = full;
  }
  const bool built = !build_frame(full_frame, false);
  std::lock_guard lock(wake_mu);
  building_here = false;
  // A synchronized update holds the frame back: the frame thread waits for
  // its end. A change made meanwhile is the frame thread's to build; with
  // none, it has nothing to wake for.
  if (!built) pacing.dirty = true;
  if (pacing.dirty) wake_cv.notify_all();
  return true;
}

void framer(std::shared_ptr<Shared> s) {
  struct Done {
    Shared& s;
    ~Done() {
      s.wake([&] { s.framer_done = true; });
    }
  } done{*s};
  for (;;) {
    bool full = false, recent = false, last = false;
    {
      std::unique_lock lock(s->wake_mu);
      s->framing = false;
      for (;;) {
        // Another thread builds a frame of its own: what it leaves is
        // looked at once it is done.
        if (s->building_here) {
          s->wake_cv.wait(lock);
          continue;
        }
        // The program has ended: what it wrote last still reaches the owner
        // in one final frame, whatever the acknowledgements say.
        if (s->closed) {
          if (!s->pacing.dirty) return;
          last = true;
          break;
        }
        auto d = pacing::decide(s->pacing, Clock::now());
        if (d.kind == pacing::Decision::Kind::Build) break;
        if (d.kind == pacing::Decision::Kind::WaitUntil)
          s->wake_cv.wait_until(lock, d.until);
        else
          s->wake_cv.wait(lock);
      }
      s->framing = true;
      recent = pacing::recent_input(s->pacing, Clock::now());
      full = s->full;
    }
    auto pause =
        pacing::spacing_pause(s->last_build, Clock::now(), s->focused.load(), recent || last);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);

    if (auto deadline = s->build_frame(full, last)) {
      // A synchronized update is under way: the frame waits for its end,
      // or for the next change.
      std::unique_lock lock(s->wake_mu);
      s->pacing.dirty = false;
      s->wake_cv.wait_until(lock, *deadline);
      s->pacing.dirty = true;
    }
  }
}

void actor(std::shared_ptr<Shared> s, int writer, pid_t pid, std::uint16_t cols,
           std::uint16_t rows) {
  std::uint16_t applied_cols = cols, applied_rows = rows;
  bool eof_seen = false, exit_seen = false;
  bool hung_up = false;    // the pane was closed, rather than its shell ending by itself
  bool signalled = false;  // a signal ended the program
  std::optional<std::uint32_t> code;
  // After Close: the next signal for a program that has not ended yet.
  struct Signal {
    Clock::time_point at;
    int signal;
  };
  std::optional<Signal> next_signal;
  auto drop_writer = [&] {
    std::lock_guard lock(s->input_mu);
    if (writer >= 0) ::close(writer);
    writer = -1;
    s->input_fd = -1;
    s->input.clear();
  };
  // What the terminal did not take at once, as it takes it; writes made
  // meanwhile queue behind.
  auto write_waiting = [&] {
    for (;;) {
      std::string bytes;
      {
        std::lock_guard lock(s->input_mu);
        if (s->input.empty() || writer < 0) {
          s->input_queued = false;
          return;
        }
        bytes.swap(s->input);
      }
      for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(writer, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          pollfd p{writer, POLLOUT, 0};
          while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
          }
          continue;
        }
        if (n <= 0) {
          drop_writer();
          break;
        }
        at += static_cast<std::size_t>(n);
      }
      stamp::at("pty-write");
    }
  };
  for (;;) {
    std::optional<Cmd> cmd;
    PaneState state = s->get_state();
    if (state == PaneState::Closing && eof_seen && exit_seen) break;
    if (state == PaneState::Closing && eof_seen) {
      cmd = s->commands.receive(Clock::now() + std::chrono::seconds(3));
      if (cmd && cmd->kind == Cmd::Kind::Exited) {
        exit_seen = true;
        code = cmd->code;
        signalled = cmd->signalled;
      }
      break;
    }
    std::optional<Clock::time_point> hold_until;
    if (s->keeper) {
      std::lock_guard lock(s->hold_mu);
      hold_until = s->hold_until;
    }
    std::optional<Clock::time_point> until = hold_until;
    if (next_signal && (!until || next_signal->at < *until)) until = next_signal->at;
    cmd = s->commands.receive(until);
    if (!cmd && next_signal && next_signal->at <= Clock::now()) {
      // The program outlived its hang-up: bash misses one that arrives while
      // it draws its prompt, so a second follows; then it is killed.
      ::kill(pid, next_signal->signal);
      if (next_signal->signal == SIGHUP)
        next_signal = Signal{Clock::now() + kKillAfter, SIGKILL};
      else
        next_signal.reset();
      continue;
    }
    if (!cmd) {
      // The input hold has run out: what it kept goes out now.
      std::string held;
      {
        std::lock_guard lock(s->hold_mu);
        if (s->hold_until && *s->hold_until <= Clock::now()) {
          s->hold_until.reset();
          held = std::move(s->held);
          s->held.clear();
        }
      }
      if (!held.empty()) s->send_write(held);
      continue;
    }
    switch (cmd->kind) {
      case Cmd::Kind::Write:
        write_waiting();
        break;
      case Cmd::Kind::Hold:
        break;  // the next wait ends with the hold
      case Cmd::Kind::Resize: {
        std::uint16_t c, r;
        {
          std::lock_guard lock(s->resize_mu);
          if (!s->resize_pending) break;
          s->resize_pending = false;
          c = s->resize_cols;
          r = s->resize_rows;
        }
        if (state == PaneState::Running && writer >= 0 &&
            (c != applied_cols || r != applied_rows)) {
          {
            std::lock_guard lock(s->engine_mu);
            if (tracing()) {
              auto old = s->engine->size();
              std::fprintf(stderr, "vsl: resize %ux%u -> %ux%u\n", old.cols, old.rows, c, r);
            }
            s->engine->resize(c, r);
          }
          if (pty::set_size(writer, c, r)) {
            s->counters.resizes += 1;
            applied_cols = c;
            applied_rows = r;
          }
        }
        s->mark_dirty();
        break;
      }
      case Cmd::Kind::Close:
        if (state == PaneState::Closing || state == PaneState::Closed) break;
        hung_up = true;
        s->set_state(PaneState::Closing);
        drop_writer();
        ::kill(pid, SIGHUP);
        next_signal = Signal{Clock::now() + kHangUpAgain, SIGHUP};
        break;
      case Cmd::Kind::Eof:
        eof_seen = true;
        if (state == PaneState::Running) {
          s->set_state(PaneState::Closing);
          drop_writer();
        }
        break;
      case Cmd::Kind::Exited:
        exit_seen = true;
        next_signal.reset();
        code = cmd->code;
        signalled = cmd->signalled;
        if (state == PaneState::Running) {
          s->set_state(PaneState::Closing);
          drop_writer();
        }
        break;
    }
  }
  if (exit_seen && !signalled && !hung_up) shell_exited(*s);
  drop_writer();
  s->commands.shut();
  s->set_state(PaneState::Closed);
  {
    // The frame thread sends what the program wrote last, then ends; the
    // exit comes after that final frame, never before it.
    std::unique_lock lock(s->wake_mu);
    s->closed = true;
    s->wake_cv.notify_all();
    s->wake_cv.wait(lock, [&] { return s->framer_done; });
  }
  s->sink(out::Exit{code});
}

}  // namespace vsl_term::pane
