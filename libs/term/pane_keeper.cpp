// The keeper build's additions to the pane: the start-up state of a
// bootstrapped shell, the input hold after a command line goes to
// PowerShell, and the accessors the keeper host's requests use.
#include <algorithm>
#include <array>

#include "term/cwd.h"
#include "term/pane_shared.h"
#include "term/shell.h"

namespace vsl_term::pane {

bool assistant_variable(std::string_view name) {
  static constexpr std::array<std::string_view, 10> names = {
      "CLAUDECODE",
      "CLAUDE_PID",
      "CLAUDE_EFFORT",
      "CLAUDE_CODE_CHILD_SESSION",
      "CLAUDE_CODE_SESSION_ID",
      "CLAUDE_CODE_SESSION_ATTENDED",
      "CLAUDE_CODE_ENTRYPOINT",
      "CLAUDE_CODE_EXECPATH",
      "CLAUDE_CODE_MESSAGING_SOCKET",
      "CLAUDE_CODE_MESSAGING_TOKEN",
  };
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string enter_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;  // the LF gives the CR
    out += text[i] == '\n' ? '\r' : text[i];
  }
  out += '\r';
  return out;
}

void note_input(Shared& s, std::string_view bytes) {
  bool pending;
  {
    std::lock_guard lock(s.shell_mu);
    if (s.shell.bootstrapped && !s.shell.integrated)
      s.shell.written_ahead +=
          static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\r'));
    pending = s.shell.pending;
  }
  if (pending) abandon_pending(s);
  s.note_typing();
}

void abandon_pending(Shared& s) {
  std::lock_guard out(s.shell_out_mu);
  std::optional<out::Shell> change;
  {
    std::lock_guard lock(s.shell_mu);
    if (s.shell.pending) {
      s.shell.pending = false;
      s.shell.cwd.clear();  // the provisional folder goes; a prompt will report the real one
    }
    change = s.shell.changed();
  }
  if (change) s.sink(std::move(*change));
}

void release_hold(Shared& s) {
  std::lock_guard lock(s.hold_mu);
  const bool was_held = s.hold_until.has_value();
  s.hold_until.reset();
  if (was_held && !s.held.empty()) {
    s.send_write(s.held);
    s.held.clear();
  }
}

void send_held_then(Shared& s, std::string command) {
  std::lock_guard lock(s.hold_mu);
  if (!s.held.empty()) {
    s.send_write(s.held);
    s.held.clear();
  }
  s.send_write(command);
  // PowerShell's line editor drops keys that arrive while it hands a line
  // over; input waits until the echo is read, the next prompt, or 500 ms.
  if (s.powershell) {
    s.hold_until = Clock::now() + std::chrono::milliseconds(500);
    s.commands.send({Cmd::Kind::Hold, {}});
  } else {
    s.hold_until.reset();
  }
}

void give_back(Shared& s, ShellState& shell, std::string_view typeahead,
               std::vector<std::string>& texts) {
  // Each line written ahead ends with one CR or LF; the shell reports the
  // ones it never read, which are meant to run, so they go back to it.
  std::string back;
  std::size_t at = 0;
  for (std::uint64_t lines = 0; lines < shell.written_ahead && at < typeahead.size(); ++lines) {
    auto end = typeahead.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;  // a last line without its end stays typeahead
    back.append(typeahead.substr(at, end - at)).push_back('\r');
    at = end + 1;
  }
  shell.written_ahead = static_cast<std::uint64_t>(std::count(back.begin(), back.end(), '\r'));
  if (!back.empty()) s.send_write(back);
  if (auto text = shell::clean_typeahead(typeahead.substr(at)); !text.empty())
    texts.push_back(std::move(text));
}

bool shell_busy(Shared& s) {
  {
    std::lock_guard lock(s.shell_mu);
    const ShellState& sh = s.shell;
    if (sh.pending || sh.running || sh.fg_busy) return true;
    if (sh.integrated && sh.submitted_at && sh.prompts <= *sh.submitted_at) return true;
  }
  std::lock_guard lock(s.last_output_mu);
  return Clock::now() - s.last_output < std::chrono::milliseconds(900);
}

std::optional<std::int32_t> Pane::program_pid() const {
  if (shared_->get_state() != PaneState::Running) return std::nullopt;
  std::lock_guard lock(shared_->probe_mu);
  return shared_->probe.foreground();
}

std::optional<std::string> Pane::program_name() const {
  if (shared_->get_state() != PaneState::Running) return std::nullopt;
  std::lock_guard lock(shared_->probe_mu);
  return shared_->probe.program_name();
}

std::optional<std::string> Pane::cwd() const {
  {
    std::lock_guard lock(shared_->shell_mu);
    if (!shared_->shell.cwd.empty()) return shared_->shell.cwd;
  }
  {
    std::lock_guard lock(shared_->osc_cwd_mu);
    if (shared_->osc_cwd) return shared_->osc_cwd;
  }
  if (pid_) return cwd::process_cwd(static_cast<std::uint32_t>(*pid_));
  return std::nullopt;
}

std::optional<std::string> Pane::live_cwd() const {
  if (pid_)
    if (auto own = cwd::process_cwd(static_cast<std::uint32_t>(*pid_)); own && !own->empty())
      return own;
  return cwd();
}

std::vector<std::string> Pane::history_tail(std::size_t lines) const {
  std::lock_guard lock(shared_->engine_mu);
  return shared_->engine->history_tail(lines);
}

bool Pane::alt_screen() const {
  std::lock_guard lock(shared_->engine_mu);
  return shared_->engine->alt_screen();
}

bool Pane::is_busy() const {
  return shell_busy(*shared_);
}

}  // namespace vsl_term::pane
