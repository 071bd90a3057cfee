#pragma once
// One live terminal: a pseudo-terminal, the program in it, a terminal engine
// and its named threads ("vsl-reader" with its parse thread "vsl-parse",
// "vsl-wait", "vsl-fg", "vsl-frame", "vsl-actor"). Everything the pane has to say reaches its owner as `Out`
// events through one sink, called from the pane's own threads.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "term/engine.h"
#include "term/frame.h"
#include "term/images.h"
#include "term/input.h"
#include "term/protocols.h"

namespace vsl_term::pane {

struct PaneConfig {
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::vector<std::string>> command;
  std::optional<std::string> cwd;
  std::optional<std::string> term_program;
  // Keeper build: fed to the engine at spawn, before the program's first
  // output; an empty text counts as absent.
  std::optional<std::string> preamble;
  std::uint64_t scrollback = 10'000;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  bool plain_shell = false;
  bool keep_prompt = false;
  std::uint8_t cursor = engine::kCursorBlock;
  // The keeper host's build of the pane: the library engine back end, the
  // start-up state of bootstrapped shells and their typeahead, the input
  // bar's queue with command blocks, and the wider shell-integration filter.
  bool keeper = false;
};

namespace out {
struct Frame {
  frame::Bytes bytes;
};
struct Title {
  std::string text;
};
struct Bell {};
struct Clip {
  std::string text;
};
struct Shell {
  std::string cwd;
  std::uint64_t prompts = 0;
  bool integrated = false;
  bool busy = false;
  bool pending = false;  // keeper build: a bootstrapped shell still starting
  bool operator==(const Shell&) const = default;
};
struct Done {
  std::optional<std::int32_t> code;
  std::string command;
  bool operator==(const Done&) const = default;
};
// Keeper build: keys typed into the terminal while a command ran, cleaned
// for the page's input bar.
struct Typeahead {
  std::string text;
};
struct Exit {
  std::optional<std::uint32_t> code;
};
struct Notice {
  protocols::Notice notice;
};
struct NoticeClose {
  std::string id;
};
struct NoticeAlive {
  std::string id;
};
struct Progress {
  std::uint8_t state = 0, percent = 0;
};
struct Image {
  images::ImageData image;
};
struct ImageDrop {
  std::vector<std::uint32_t> ids;
};
// The visible image placements, whenever they change; after the frame they belong to.
struct Placements {
  std::vector<images::Shown> list;
};
}  // namespace out

using Out = std::variant<out::Frame, out::Title, out::Bell, out::Clip, out::Shell, out::Done,
                         out::Exit, out::Notice, out::NoticeClose, out::NoticeAlive, out::Progress,
                         out::Image, out::ImageDrop, out::Placements, out::Typeahead>;
// Called on the pane's own threads; it must not block for long. Shell, Done
// and Typeahead events are handed over under the lock that keeps them in
// order, so a sink must not call `write` or the input bar from inside one.
using Sink = std::function<void(Out)>;

// The answer of the input bar's `submit` and `try_submit` (keeper build).
struct SubmitResult {
  enum class Kind : std::uint8_t { Blank = 0, Sent = 1, Queued = 2, Busy = 3 };
  Kind kind = Kind::Sent;
  std::size_t n = 0;  // Queued: the lines queued after this one was added
  bool operator==(const SubmitResult&) const = default;
};

enum class PaneState : std::uint8_t { Starting = 0, Running = 1, Closing = 2, Closed = 3 };

// Counters for statistics; they only grow.
struct Counters {
  std::atomic<std::uint64_t> read_bytes{0}, read_nanos{0}, frames{0}, frame_bytes{0},
      build_nanos{0}, writes{0}, resizes{0};
};

// The default shell: $SHELL (when valid text, even empty), else "/bin/zsh", with "-l".
std::vector<std::string> default_shell();
// $HOME, else $USERPROFILE, when set and valid text.
std::optional<std::string> home_dir();

struct Shared;
class Pane;

// Keeper build: sends an input-bar line as a command block. The block (an
// optional spacer, a rule, the folder and the command) is drawn at the
// cursor, the echo filter is armed with `sent`, and `sent` goes to the shell
// as typed with Enter. With `keep_prompt` only the line is written.
void lay_block(const Pane& pane, std::string_view shown, std::string_view sent);

class Pane {
 public:
  static base::Result<Pane> spawn(PaneConfig config, Sink sink);
  Pane(Pane&&) noexcept;
  Pane& operator=(Pane&&) noexcept;
  ~Pane();  // queues Close; the threads end with the program

  void write(std::string_view bytes) const;
  void reply(std::string_view bytes) const;
  void paste(std::string_view text) const;
  bool mouse(const input::MouseEvent& event) const;
  void resize(std::uint16_t cols, std::uint16_t rows) const;
  void scroll(std::int32_t lines) const;
  void select_start(std::uint16_t col, std::uint16_t row, engine::Side side,
                    engine::SelectionKind kind) const;
  void select_extend(std::uint16_t col, std::uint16_t row, engine::Side side) const;
  void select_clear() const;
  std::optional<std::string> selection_text() const;
  std::string screen_text() const;
  std::optional<engine::Link> link_at(std::uint16_t col, std::uint16_t row) const;
  void set_default_cursor(std::uint8_t code) const;
  void redraw() const;
  void ack(std::uint32_t seq) const;
  void set_focused(bool on) const;
  void set_cell_px(std::uint16_t width, std::uint16_t height) const;
  void close() const;

  // Keeper build. The foreground program's process group and name while it
  // is not the shell itself; the working folder the shell reported, else the
  // one an OSC 7 or 9;9 named, else the program's own; `live_cwd` prefers the
  // program's own.
  std::optional<std::int32_t> program_pid() const;
  std::optional<std::string> program_name() const;
  std::optional<std::string> cwd() const;
  std::optional<std::string> live_cwd() const;
  std::vector<std::string> history_tail(std::size_t lines) const;
  bool alt_screen() const;

  // Keeper build: the input bar. A line goes to the shell when it is ready
  // for one, drawn as a command block; otherwise it waits in a queue of at
  // most 32 lines until `flush_queue` sends the oldest.
  SubmitResult submit(std::string_view line) const;
  SubmitResult try_submit(std::string_view line) const;
  std::optional<std::size_t> flush_queue() const;
  std::size_t clear_queue() const;
  std::size_t queue_len() const;
  bool is_busy() const;

  const std::string& program() const { return program_; }
  std::optional<pid_t> pid() const { return pid_; }
  PaneState state() const;
  const Counters& counters() const;
  std::pair<std::uint16_t, std::uint16_t> cell_px() const;

 private:
  friend void lay_block(const Pane& pane, std::string_view shown, std::string_view sent);
  Pane(std::shared_ptr<Shared> shared, std::string program, std::optional<pid_t> pid)
      : shared_(std::move(shared)), program_(std::move(program)), pid_(pid) {}
  std::shared_ptr<Shared> shared_;
  std::string program_;
  std::optional<pid_t> pid_;
};

}  // namespace vsl_term::pane
