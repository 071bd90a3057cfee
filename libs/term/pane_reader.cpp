// The reader thread "vsl-reader" only reads the program's output into a
// bounded ring; its parse thread "vsl-parse" passes it through the
// shell-integration filter, the echo filter and the side-protocol filter, in
// that order, to the engine. The two overlap, so the program does not wait on
// a full terminal while a parse holds the engine; a key's echo, short and
// alone, the reader parses itself (PtyDrain).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/thread.h"
#include "term/pane_feeder.h"
#include "term/pane_shared.h"
#include "term/pty_drain.h"
#include "term/shell.h"
#include "term/stamp.h"

namespace vsl_term::pane {
namespace {

void count_markers(std::string_view bytes) {
  static const std::pair<const char*, std::string_view> markers[] = {
      {"osc1337", "\x1b]1337;"}, {"osc7879", "\x1b]7879;"}, {"osc9", "\x1b]9;"},
      {"osc777", "\x1b]777;"},   {"osc99", "\x1b]99;"},     {"apcG", "\x1b_G"}};
  for (const auto& [name, seq] : markers) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(seq); at != std::string_view::npos;
         at = bytes.find(seq, at + 1))
      ++n;
    if (n) std::fprintf(stderr, "vsl: read has %zu x %s\n", n, name);
  }
}

// A keeper shell that is still starting says so before its first output.
void report_start(Shared& s) {
  std::lock_guard out(s.shell_out_mu);
  std::optional<out::Shell> change;
  {
    std::lock_guard lock(s.shell_mu);
    if (s.shell.pending) change = s.shell.changed();
  }
  if (change) s.sink(std::move(*change));
}

// Applies the shell-integration events of one read and reports them: every
// finished command, then the typeahead texts, then the new shell state.
void apply(Shared& s, std::vector<shell::ShellEvent>& events) {
  std::lock_guard out(s.shell_out_mu);
  std::vector<out::Done> done;
  std::vector<std::string> typed;
  std::optional<out::Shell> change;
  {
    std::lock_guard lock(s.shell_mu);
    ShellState& sh = s.shell;
    for (auto& e : events) {
      switch (e.kind) {
        case shell::ShellEvent::Kind::Cwd:
          if (sh.written_ahead > 0) --sh.written_ahead;
          sh.integrated = true;
          sh.pending = false;
          sh.running = sh.marked_running = false;
          ++sh.prompts;
          sh.cwd = std::move(e.text);
          if (s.keeper) release_hold(s);
          break;
        case shell::ShellEvent::Kind::Start:
          sh.running = true;
          break;
        case shell::ShellEvent::Kind::Done:
          sh.running = sh.marked_running = false;
          done.push_back({e.code, std::move(e.text)});
          break;
        case shell::ShellEvent::Kind::Running:
          sh.marked_running = e.running;
          break;
        case shell::ShellEvent::Kind::Typeahead:
          give_back(s, sh, e.text, typed);
          break;
        case shell::ShellEvent::Kind::ReportedCwd: {
          std::error_code ec;
          if (std::filesystem::is_directory(e.text, ec)) {
            std::lock_guard cwd_lock(s.osc_cwd_mu);
            s.osc_cwd = std::move(e.text);
          }
          break;
        }
      }
    }
    change = sh.changed();
  }
  for (auto& d : done) s.sink(std::move(d));
  for (auto& t : typed) s.sink(out::Typeahead{std::move(t)});
  if (change) s.sink(std::move(*change));
}

// A keeper shell whose start-up shows a full-screen program is no longer
// starting: that program owns the terminal now.
void end_pending_on_alt_screen(Shared& s) {
  {
    std::lock_guard lock(s.shell_mu);
    if (!s.shell.pending) return;
  }
  bool alt;
  {
    std::lock_guard lock(s.engine_mu);
    alt = s.engine->alt_screen();
  }
  if (alt) abandon_pending(s);
}

// The ring holds a few parse steps' worth, the most a parse step takes.
constexpr std::size_t kRingBytes = 262'144;
constexpr std::size_t kStepBytes = 65'536;
// What a parse step waits for while the terminal has more at once.
constexpr std::size_t kBatchBytes = 16'384;

// The filters' and the engine's state between reads, and one parse step.
// Steps run on the parse thread, or on the reader while the parse waits with
// nothing to do (PtyDrain), never on both at once.
class Parser {
 public:
  explicit Parser(Shared& s) : s_(s), osc_(s.keeper) {}

  // `ring`: where the bytes came from, given them back once parsed; none
  // for the reader's own steps, whose bytes the ring never counted.
  void step(std::string_view bytes, PtyDrain* ring) {
    Shared* s = &s_;
    auto started = Clock::now();
    auto n = bytes.size();
    // Tracing reports sizes and marker counts only: output carries what the
    // person types, which must not land in a log.
    if (tracing()) {
      std::fprintf(stderr, "vsl: read %zu\n", n);
      count_markers(bytes);
    }
    shell_events_.clear();
    // Plain output is parsed in place, in the ring, and given back after.
    std::string_view text = osc_.filter(bytes, filtered_, shell_events_);
    if (!shell_events_.empty()) apply(*s, shell_events_);
    {
      std::lock_guard lock(s->last_output_mu);
      s->last_output = Clock::now();
    }
    {
      std::lock_guard lock(s->echo_mu);
      if (s->echo.active()) {
        shown_.clear();
        s->echo.feed(text, shown_);
        text = shown_;
      }
      // The echo of a command line sent to PowerShell has been read: input
      // held meanwhile may follow it.
      if (s->keeper && !s->echo.armed()) release_hold(*s);
    }
    std::vector<Out> outs;
    {
      std::unique_lock lock(s->engine_mu);
      Feeder feeder(*s, lock, events_);
      side_.feed(text, feeder);
      outs = std::move(feeder.outs);
      if (!outs.empty()) hold_placements(*s);
    }
    if (ring) ring->release(n);
    for (auto& o : outs) s->sink(std::move(o));
    if (!outs.empty()) {
      std::lock_guard lock(s->images_mu);
      s->outs_pending = false;
    }
    if (s->keeper) end_pending_on_alt_screen(*s);
    s->counters.read_nanos += since_ns(started);
    s->counters.read_bytes += static_cast<std::uint64_t>(n);
    s->dispatch(events_);
    stamp::at("parsed");
    // The reader's own step soon after a key is its echo: the frame goes
    // out from this thread rather than waking the frame thread for it. The
    // parse thread's steps leave frames to the frame thread, which builds
    // them beside the parse of what follows.
    if (ring || !s->build_now()) s->mark_dirty();
  }

 private:
  Shared& s_;
  protocols::Protocols side_;
  shell::OscFilter osc_;
  std::string filtered_, shown_;
  std::vector<shell::ShellEvent> shell_events_;
  std::vector<engine::EngineEvent> events_;
};

void parse(Shared* s, PtyDrain& drain, Parser& parser) {
  if (s->keeper) report_start(*s);
  for (;;) {
    std::string_view bytes = drain.take(kStepBytes);
    if (bytes.empty()) break;
    parser.step(bytes, &drain);
  }
}

}  // namespace

void reader(std::shared_ptr<Shared> s, int fd) {
  PtyDrain drain(kRingBytes, kBatchBytes);
  Parser parser(*s);
  std::thread parse_thread = base::spawn_named("vsl-parse", [&] { parse(s.get(), drain, parser); });
  drain.pump(fd, [&](std::string_view bytes) { parser.step(bytes, nullptr); });
  ::close(fd);
  parse_thread.join();
  s->commands.send({Cmd::Kind::Eof, {}});
}

}  // namespace vsl_term::pane
