// Starting a pane, and the operations its owner calls.
#include "term/pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/thread.h"
#include "base/utf8.h"
#include "term/ghostty.h"
#include "term/grid.h"
#include "term/pane_shared.h"
#include "term/pty.h"
#include "term/shell.h"

namespace vsl_term::pane {

std::vector<std::string> default_shell() {
  const char* shell = std::getenv("SHELL");
  std::string program = shell && base::utf8::valid(shell) ? shell : "/bin/zsh";
  return {program, "-l"};
}

std::optional<std::string> home_dir() {
  if (auto h = text_env("HOME")) return h;
  return text_env("USERPROFILE");
}

// Order matters here: argv and the environment are settled before the child starts, both extra
// descriptors are taken before the shared state exists, and the threads start last, once that
// state is filled in. A failure before the threads start returns an error and removes the
// bootstrap folder, if there is one.
base::Result<Pane> Pane::spawn(PaneConfig config, Sink sink) {
  bool default_sh = !config.command;
  std::vector<std::string> argv = default_sh ? default_shell() : *config.command;
  if (argv.empty()) return base::fail("No program to start.");
  // Taken before the bootstrap or the PowerShell hook may replace argv, so program() and the
  // PowerShell check below see the shell that was asked for.
  std::string program = argv[0];
  std::vector<std::pair<std::string, std::string>> boot_env;
  std::optional<std::filesystem::path> boot_dir;
  bool bootstrapped = false;
  if (default_sh && !config.plain_shell) {
    // Without a bootstrap argv stays as it was and the shell starts plain; a command given by the
    // caller never gets here.
    if (auto boot = shell::bootstrap_with(argv, config.keep_prompt, config.keeper)) {
      argv = std::move(boot->argv);
      boot_env = std::move(boot->env);
      boot_dir = std::move(boot->dir);
      bootstrapped = true;
    }
  }
  // A PowerShell without the bootstrap still reports its folder when its
  // prompt is starship's.
  if (config.keeper && !bootstrapped)
    if (auto launch = shell::pwsh_launch(argv, shell::kPwshCwdHook)) argv = std::move(*launch);
  std::optional<std::string> cwd = config.cwd ? config.cwd : home_dir();

  std::vector<std::pair<std::string, std::string>> env;
  // Replaces the value of a name already present, so the last call wins: an inherited TERM gives
  // way to the one set below, and a TERM in config.env, applied last, beats both.
  auto set = [&](const std::string& k, const std::string& v) {
    for (auto& [name, value] : env)
      if (name == k) {
        value = v;
        return;
      }
    env.emplace_back(k, v);
  };
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    // Splits at the first "=", so "A=b=c" becomes A with the value "b=c"; an entry without "=" is
    // skipped.
    if (eq != std::string_view::npos)
      env.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  set("TERM_PROGRAM", config.term_program.value_or("velsar"));
  // A kept shell outlives the session of an assistant tool that may have
  // started the host; the tool's variables would mislead programs run in it.
  // Pairs set below still set them.
  if (config.keeper)
    std::erase_if(env, [](const auto& kv) { return assistant_variable(kv.first); });
  for (const auto& [k, v] : boot_env) set(k, v);
  for (const auto& [k, v] : config.env) set(k, v);

  // Needed on the failure paths only; after a successful start the folder is handed to the waiter
  // thread.
  auto drop_boot_dir = [&] {
    if (boot_dir) shell::remove_temp_dir(*boot_dir);
  };
  auto child = pty::spawn(argv, env, cwd, config.cols, config.rows);
  if (!child) {
    drop_boot_dir();
    return std::unexpected(child.error());
  }
  // The reader and the foreground probe each have a descriptor of their own.
  int reader_fd = ::fcntl(child->master, F_DUPFD_CLOEXEC, 0);
  // Not tried when the first copy failed, so the single test of probe_fd below covers both calls
  // and errno still belongs to the one that failed.
  int probe_fd = reader_fd < 0 ? -1 : ::fcntl(child->master, F_DUPFD_CLOEXEC, 0);
  if (probe_fd < 0) {
    // Saved first, because close() and the clean-up calls may overwrite errno before the message
    // is built.
    int err = errno;
    if (reader_fd >= 0) ::close(reader_fd);
    pty::stop(*child);
    drop_boot_dir();
    return base::fail("Could not read the pseudo-terminal: {}", std::strerror(err));
  }

  // Each thread's lambda holds its own shared_ptr to this, so the state outlives the Pane for as
  // long as a thread still runs.
  auto s = std::make_shared<Shared>();
  s->sink = std::move(sink);
  s->start_cwd = cwd;
  s->keeper = config.keeper;
  s->keep_prompt = config.keep_prompt;
  s->powershell = config.keeper && is_powershell(program);
  s->pid = child->pid;
  s->probe = fg::Probe{child->pid, probe_fd};
  if (config.keeper)
    s->engine = std::make_unique<ghostty::Ghostty>(config.cols, config.rows, config.scrollback);
  else
    s->engine = std::make_unique<engine::Grid>(config.cols, config.rows, config.scrollback);
  if (config.cursor != engine::kCursorBlock) s->engine->set_default_cursor(config.cursor);
  s->engine->set_grow_at_bottom(false);
  if (config.keeper && config.preamble && !config.preamble->empty()) {
    std::vector<engine::EngineEvent> dropped;  // the preamble asks nothing of anyone
    s->engine->feed(*config.preamble, dropped);
  }
  s->shell.bootstrapped = bootstrapped;
  if (config.keeper && bootstrapped) {
    s->shell.pending = true;
    // Shown as the shell's folder until its first prompt reports one.
    if (cwd) s->shell.cwd = base::utf8::sanitize(*cwd);
  }
  s->pacing.last_frame = Clock::now();
  // Input is written from the callers' threads and must never block them
  // (see `Shared::input_mu`); the reader waits for output with poll().
  ::fcntl(child->master, F_SETFL, ::fcntl(child->master, F_GETFL) | O_NONBLOCK);
  // The non-blocking flag belongs to the open file description, which the F_DUPFD copies share, so
  // the reader's descriptor is non-blocking too.
  s->input_fd = child->master;
  // Set before the threads start, so none of them finds the pane still Starting.
  s->set_state(PaneState::Running);

  pid_t pid = child->pid;
  // Detached, as nothing joins these threads; the lambdas copy what they need and must not refer
  // to spawn's locals.
  base::spawn_named("vsl-reader", [s, reader_fd] { reader(s, reader_fd); }).detach();
  base::spawn_named("vsl-wait", [s, pid, boot_dir] { waiter(s, pid, boot_dir); }).detach();
  base::spawn_named("vsl-fg", [s] { foreground(s); }).detach();
  base::spawn_named("vsl-frame", [s] { framer(s); }).detach();
  int writer = child->master;
  std::uint16_t cols = config.cols, rows = config.rows;
  base::spawn_named("vsl-actor", [s, writer, pid, cols, rows] {
    actor(s, writer, pid, cols, rows);
  }).detach();
  return Pane(std::move(s), std::move(program), pid);
}

Pane::Pane(Pane&&) noexcept = default;
Pane& Pane::operator=(Pane&&) noexcept = default;
// A moved-from pane has no shared state and must not queue a Close.
Pane::~Pane() {
  if (shared_) close();
}

// Outside the keeper build bytes go straight out after being noted as typing. In it they are noted
// first and then either sent or, while a hold is on, added to the held text.
void Pane::write(std::string_view bytes) const {
  if (!shared_->keeper) {
    shared_->note_typing();
    shared_->send_write(bytes);
    return;
  }
  note_input(*shared_, bytes);
  // Queued under the hold lock, so input cannot overtake what a release of
  // the hold queues.
  std::lock_guard lock(shared_->hold_mu);
  if (shared_->hold_until)
    shared_->held.append(bytes);
  else
    shared_->send_write(bytes);
}

// Goes past the hold and is not noted as typing, unlike write().
void Pane::reply(std::string_view bytes) const {
  shared_->send_write(bytes);
}

// The engine turns the text into the bytes to send, under its lock; that lock is released before
// write() takes the hold lock, so the two are not nested here.
void Pane::paste(std::string_view text) const {
  std::string bytes;
  {
    std::lock_guard lock(shared_->engine_mu);
    bytes = shared_->engine->paste_bytes(text);
  }
  write(bytes);
}

// False means the engine had no report for this event and nothing was sent. A report skips the
// hold, as reply() does.
bool Pane::mouse(const input::MouseEvent& event) const {
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(shared_->engine_mu);
    bytes = shared_->engine->mouse_report(event);
  }
  if (!bytes) return false;
  shared_->send_write(*bytes);
  return true;
}

// The size travels in the shared fields, not in the command, so a newer one overwrites a size not
// yet picked up: 80x24 followed quickly by 100x30 can leave just 100x30 to apply.
void Pane::resize(std::uint16_t cols, std::uint16_t rows) const {
  // The smallest width is two columns: 0, 1 and 2 all give 2, while 3 stays 3.
  if (cols < 3) cols = 2;
  if (rows == 0) rows = 1;
  {
    std::lock_guard lock(shared_->resize_mu);
    shared_->resize_pending = true;
    shared_->resize_cols = cols;
    shared_->resize_rows = rows;
  }
  // Sent after the fields are stored, so whoever handles the command finds this size or a later
  // one.
  shared_->commands.send({Cmd::Kind::Resize, {}});
}

// The change is made under the engine lock and the frame thread is told after its release; the
// selection calls below follow the same pattern.
void Pane::scroll(std::int32_t lines) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->scroll(lines);
  }
  shared_->mark_dirty();
}

void Pane::select_start(std::uint16_t col, std::uint16_t row, engine::Side side,
                        engine::SelectionKind kind) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->select_start(col, row, side, kind);
  }
  shared_->mark_dirty();
}

void Pane::select_extend(std::uint16_t col, std::uint16_t row, engine::Side side) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->select_extend(col, row, side);
  }
  shared_->mark_dirty();
}

void Pane::select_clear() const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->select_clear();
  }
  shared_->mark_dirty();
}

// Only reads the engine, so no frame is asked for; the result is a copy that stays valid once the
// lock is gone.
std::optional<std::string> Pane::selection_text() const {
  std::lock_guard lock(shared_->engine_mu);
  return shared_->engine->selection_text();
}

std::string Pane::screen_text() const {
  std::lock_guard lock(shared_->engine_mu);
  return shared_->engine->screen_text();
}

std::optional<engine::Link> Pane::link_at(std::uint16_t col, std::uint16_t row) const {
  std::lock_guard lock(shared_->engine_mu);
  return shared_->engine->link_at(col, row);
}

void Pane::set_default_cursor(std::uint8_t code) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->set_default_cursor(code);
  }
  shared_->mark_dirty(true);
}

void Pane::redraw() const {
  shared_->mark_dirty(true);
}

void Pane::ack(std::uint32_t seq) const {
  // An acknowledgement lets a waiting change out; with none waiting, the
  // next change wakes the frame thread itself.
  std::lock_guard lock(shared_->wake_mu);
  // The maximum keeps a late acknowledgement from moving the count back: after 7, a 5 leaves it at
  // 7. Once it reaches sent_seq, pacing::decide lets a dirty pane build at once.
  shared_->pacing.acked_seq = std::max(shared_->pacing.acked_seq, seq);
  if (shared_->pacing.dirty) shared_->wake_cv.notify_all();
}

// Does not wake the frame thread; focus only picks the spacing between builds, 8 ms or 33 ms.
void Pane::set_focused(bool on) const {
  shared_->focused = on;
}

// Both sizes are packed into one value, width in the upper 16 bits, so a reader gets a matching
// pair: 8 by 16 is stored as 0x00080010. Zero is raised to 1 first.
void Pane::set_cell_px(std::uint16_t width, std::uint16_t height) const {
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  shared_->cell_px = (static_cast<std::uint32_t>(width) << 16) | height;
}

std::pair<std::uint16_t, std::uint16_t> Pane::cell_px() const {
  // Read once, so that both halves come from the same set_cell_px call.
  std::uint32_t v = shared_->cell_px;
  return {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF)};
}

// Only queues the request and returns without waiting for the program to end. The destructor
// queues another, so a Close can arrive twice.
void Pane::close() const {
  shared_->commands.send({Cmd::Kind::Close, {}});
}
PaneState Pane::state() const {
  return shared_->get_state();
}
// The reference points into the shared state, so it must not be used after the last holder of that
// state is gone.
const Counters& Pane::counters() const {
  return shared_->counters;
}

}  // namespace vsl_term::pane
