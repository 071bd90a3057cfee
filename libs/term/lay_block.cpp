// Sending an input-bar line as a command block: the pane draws the block
// into the terminal at the cursor, hides the shell's echo of the line and
// types the line into the shell.
#include <cstdio>
#include <cstdlib>

#include "term/block.h"
#include "term/keeper_palette.h"
#include "term/pane_shared.h"

namespace vsl_term::pane {
namespace {

// The home folder as the block shows it: $HOME when set, even empty;
// `block_lines` makes it valid UTF-8.
std::string block_home() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  return home ? std::string(home) : std::string();
}

}  // namespace

void lay_block(const Pane& pane, std::string_view shown, std::string_view sent) {
  Shared& s = *pane.shared_;
  std::string cwd;
  {
    std::lock_guard lock(s.shell_mu);
    s.shell.submitted_at = s.shell.prompts;  // busy until a later prompt
    cwd = s.shell.cwd;
  }
  if (s.keep_prompt) {
    // The person's own prompt and line editor show the line.
    pane.write(enter_line(sent));
    return;
  }
  const std::string home = block_home();
  {
    std::lock_guard lock(s.engine_mu);
    engine::Engine& e = *s.engine;
    e.scroll(engine::kScrollToBottom);
    const engine::Size size = e.size();
    const engine::CellPos cursor = e.cursor();
    const std::string screen = e.screen_text();
    // A cursor row that holds text (a prompt the shell printed) moves up
    // above the block instead of being covered; a spacer parts the block
    // from text just above it.
    const bool keep = !block::line_is_blank(screen, cursor.row);
    const bool spacer = cursor.row > 0 && (keep || !block::line_is_blank(screen, cursor.row - 1));
    auto lines = block::block_lines(shown, cwd, home, size.cols, spacer,
                                    palette::keeper::active().palette.accent);
    if (!lines.empty()) {
      engine::BlockLine last = std::move(lines.back());
      lines.pop_back();
      e.insert_block(lines, last, keep ? 1 : 0);
    }
    if (tracing()) {
      const engine::CellPos after = e.cursor();
      std::fprintf(stderr,
                   "vsl: block cy=%u above=%zu keep=%s spacer=%s rows=%u cursor after=(%u, %u)\n",
                   cursor.row, lines.size(), keep ? "true" : "false", spacer ? "true" : "false",
                   size.rows, after.col, after.row);
    }
  }
  s.mark_dirty();
  {
    std::lock_guard lock(s.echo_mu);
    s.echo.arm(sent);
  }
  std::string bytes = enter_line(sent);
  note_input(s, bytes);
  send_held_then(s, std::move(bytes));
}

}  // namespace vsl_term::pane
