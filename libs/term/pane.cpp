#include "term/pane.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "base/thread.h"
#include "base/utf8.h"
#include "term/echo.h"
#include "term/grid.h"
#include "term/pacing.h"
#include "term/pty.h"
#include "term/shell.h"

namespace vsl_term::pane {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> text_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// Tracing reports sizes and marker counts only: output and input carry what
// the person types, which must not land in a log.
bool tracing() {
  static const bool on = std::getenv("VSL_TRACE") != nullptr;
  return on;
}

struct Cmd {
  enum class Kind { Write, Resize, Close, Eof, Exited } kind;
  std::string bytes;
  std::optional<std::uint32_t> code;
};

class Channel {
 public:
  void send(Cmd cmd) {
    std::lock_guard lock(mu_);
    if (closed_) return;  // a command after the actor ended is dropped
    queue_.push_back(std::move(cmd));
    cv_.notify_one();
  }
  std::optional<Cmd> receive(std::optional<Clock::time_point> until = std::nullopt) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return !queue_.empty(); };
    if (until) {
      if (!cv_.wait_until(lock, *until, ready)) return std::nullopt;
    } else {
      cv_.wait(lock, ready);
    }
    Cmd cmd = std::move(queue_.front());
    queue_.pop_front();
    return cmd;
  }
  void shut() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Cmd> queue_;
  bool closed_ = false;
};

struct ShellState {
  std::string cwd;
  std::uint64_t prompts = 0;
  bool integrated = false, running = false, fg_busy = false;
  std::optional<std::string> reported_cwd;
  std::uint64_t reported_prompts = 0;
  bool reported_integrated = false, reported_busy = false;

  // A Shell event when the state differs from the last one reported.
  std::optional<out::Shell> changed() {
    bool busy = running || fg_busy;
    if (reported_cwd && *reported_cwd == cwd && reported_prompts == prompts &&
        reported_integrated == integrated && reported_busy == busy)
      return std::nullopt;
    reported_cwd = cwd;
    reported_prompts = prompts;
    reported_integrated = integrated;
    reported_busy = busy;
    return out::Shell{cwd, prompts, integrated, busy};
  }
};

}  // namespace

struct Shared {
  Sink sink;
  std::optional<std::string> start_cwd;
  Channel commands;

  std::mutex engine_mu;
  std::unique_ptr<engine::Engine> engine;

  std::mutex wake_mu;
  std::condition_variable wake_cv;
  pacing::State pacing;
  bool full = true;
  bool closed = false;

  std::mutex resize_mu;
  bool resize_pending = false;
  std::uint16_t resize_cols = 0, resize_rows = 0;

  Counters counters;

  std::mutex shell_mu;
  ShellState shell;

  std::mutex echo_mu;
  echo::EchoFilter echo;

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

  PaneState get_state() {
    std::lock_guard lock(state_mu);
    return state;
  }
  void set_state(PaneState s) {
    std::lock_guard lock(state_mu);
    state = s;
  }
  // Takes the wake lock, applies `change` and wakes the frame thread.
  template <class F>
  void wake(F&& change) {
    std::lock_guard lock(wake_mu);
    change();
    wake_cv.notify_all();
  }
  void mark_dirty(bool full_frame = false) {
    wake([&] {
      pacing.dirty = true;
      if (full_frame) full = true;
    });
  }
  // Engine events become commands (replies) or Out events, in order.
  void dispatch(std::vector<engine::EngineEvent>& events) {
    for (auto& e : events) {
      switch (e.kind) {
        case engine::EngineEvent::Kind::Reply: commands.send({Cmd::Kind::Write, std::move(e.data), {}}); break;
        case engine::EngineEvent::Kind::Title: sink(out::Title{std::move(e.data)}); break;
        case engine::EngineEvent::Kind::Bell: sink(out::Bell{}); break;
        case engine::EngineEvent::Kind::Clipboard: sink(out::Clip{std::move(e.data)}); break;
      }
    }
    events.clear();
  }
};

namespace {

std::uint64_t since_ns(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

void count_markers(std::string_view bytes) {
  static const std::pair<const char*, std::string_view> markers[] = {
      {"osc1337", "\x1b]1337;"}, {"osc7879", "\x1b]7879;"}, {"osc9", "\x1b]9;"},
      {"osc777", "\x1b]777;"},   {"osc99", "\x1b]99;"},     {"apcG", "\x1b_G"}};
  for (const auto& [name, seq] : markers) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(seq); at != std::string_view::npos; at = bytes.find(seq, at + 1)) ++n;
    if (n) std::fprintf(stderr, "vsl: read has %zu x %s\n", n, name);
  }
}

void hold_placements(Shared& s) {
  std::lock_guard lock(s.images_mu);
  s.outs_pending = true;
}

// Receives the side-protocol filter's output for one read: plain text goes to
// the engine, protocol events become Out events and answers for the program,
// and images are laid out on the grid and recorded in the image store. The
// reader holds the engine lock for the whole parse.
class Feeder final : public protocols::ProtoSink {
 public:
  Feeder(Shared& s, std::unique_lock<std::mutex>& engine_lock, images::KittyReader& kitty,
         std::vector<engine::EngineEvent>& events)
      : s_(s), engine_(*s.engine), engine_lock_(engine_lock), kitty_(kitty), events_(events) {}

  void text(std::string_view bytes) override { engine_.feed(bytes, events_); }
  void event(protocols::ProtoEvent e) override {
    std::visit(
        [&](auto&& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, protocols::Notice>) outs.emplace_back(out::Notice{std::move(v)});
          else if constexpr (std::is_same_v<T, protocols::ev::NoticeClose>) outs.emplace_back(out::NoticeClose{std::move(v.id)});
          else if constexpr (std::is_same_v<T, protocols::ev::NoticeAlive>) outs.emplace_back(out::NoticeAlive{std::move(v.id)});
          else if constexpr (std::is_same_v<T, protocols::ev::Progress>) outs.emplace_back(out::Progress{v.state, v.percent});
          else if constexpr (std::is_same_v<T, protocols::ev::Reply>) events_.push_back(engine::EngineEvent::reply(std::move(v.text)));
          else if constexpr (std::is_same_v<T, protocols::ev::InlineFile>) {
            if (auto file = images::parse_iterm_file(v.payload))
              inline_image(std::move(file->name), std::nullopt, std::move(file->data));
          } else if constexpr (std::is_same_v<T, protocols::ev::ImagePath>) {
            image_path(v.path);
          } else if constexpr (std::is_same_v<T, protocols::ev::Kitty>) {
            if (auto k = kitty_.feed(v.payload)) kitty(std::move(*k));
          }
        },
        e);
  }

  // Reports the images a store operation pushed out.
  void send(const images::Changes& changes) {
    if (!changes.dropped.empty()) outs.emplace_back(out::ImageDrop{changes.dropped});
  }

  // Shows a graphics image: anchored to a new mark at the cursor on the main
  // screen, at the fixed cursor cell on the alternate screen.
  void place(const images::Place& p) {
    end_sync();
    const bool alt = engine_.alt_screen();
    const engine::CellPos at = engine_.cursor();
    std::lock_guard lock(s_.images_mu);
    if (!s_.images.has_kitty(p.id)) return;  // no mark for an image that is not there
    std::uint32_t mark = 0;
    if (!alt) {
      mark = ++s_.next_mark;
      engine_.mark_cursor(mark);
    }
    s_.images.kitty_place(p.id, p, !alt, mark, at.col, at.row);
  }

  // Lays out an image below a label line and records it in the store.
  void inline_image(std::string name, std::optional<std::string> path, std::string data) {
    if (engine_.alt_screen()) return;
    auto size = images::pixel_size(data);
    if (!size) return;
    end_sync();
    if (engine_.cursor().col != 0) engine_.feed("\r\n", events_);
    const std::uint32_t px = s_.cell_px;
    const auto cells = images::fit_cells(size->first, size->second, px >> 16, px & 0xFFFF, engine_.size().cols);
    engine_.feed("img " + label(name) + "\r\n", events_);
    images::Changes changes;
    std::uint32_t number;
    {
      std::lock_guard lock(s_.images_mu);
      std::uint32_t mark = ++s_.next_mark;
      engine_.mark_cursor(mark);
      number = s_.images.add_inline(path ? *path : name, mark, cells.cols, cells.rows, changes);
    }
    std::string blank;  // the rows the picture covers, below the label
    for (std::uint32_t i = 0; i < cells.rows; ++i) blank += "\r\n";
    engine_.feed(blank, events_);
    send(changes);
    outs.emplace_back(out::Image{{number, std::move(name), std::move(path), 100, size->first, size->second, false,
                                  std::move(data)}});
  }

  std::vector<Out> outs;

 private:
  void end_sync() {
    if (engine_.sync_deadline()) engine_.stop_sync(events_);
  }

  // A file named by the program. Finding and reading it happens without the
  // engine lock, so a slow disk does not hold up frames or the owner's calls;
  // only this thread feeds the engine, so the screen mode cannot change meanwhile.
  void image_path(std::string_view text) {
    if (engine_.alt_screen()) return;
    std::optional<std::filesystem::path> base;
    {
      std::lock_guard lock(s_.shell_mu);
      if (!s_.shell.cwd.empty()) base = s_.shell.cwd;
    }
    if (!base && s_.start_cwd) base = *s_.start_cwd;
    std::optional<std::filesystem::path> home;
    if (auto h = home_dir()) home = *h;
    if (!outs.empty()) hold_placements(s_);  // a frame may be built meanwhile
    engine_lock_.unlock();
    std::optional<std::string> data;
    auto found = images::resolve_path(base, home, text);
    if (found) data = images::read_image_file(*found);
    engine_lock_.lock();
    if (!data) return;
    std::string shown = base::utf8::sanitize(found->string());
    inline_image(shown, shown, std::move(*data));
  }

  void kitty(images::Kitty command) {
    if (auto* t = std::get_if<images::Transmit>(&command)) {
      images::Changes changes;
      std::uint32_t number;
      {
        std::lock_guard lock(s_.images_mu);
        number = s_.images.kitty_image(t->id, t->width, t->height, changes);
      }
      send(changes);
      outs.emplace_back(out::Image{{number, fmt::format("kitty {}", t->id), std::nullopt, t->format, t->width,
                                    t->height, t->compressed, std::move(t->data)}});
      if (t->display) place(*t->display);
    } else if (auto* p = std::get_if<images::Place>(&command)) {
      place(*p);
    } else if (auto* d = std::get_if<images::Delete>(&command)) {
      images::Changes changes;
      {
        std::lock_guard lock(s_.images_mu);
        s_.images.kitty_delete(d->by_id, d->id, changes);
      }
      send(changes);
    }
  }

  // The label of an image line: the first 200 characters of its name, with
  // control characters left out so the label stays on its one line.
  static std::string label(std::string_view name) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < 200;) {
      auto c = static_cast<unsigned char>(name[i]);
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      len = std::min(len, name.size() - i);
      bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && len == 2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
      if (!control) {
        out.append(name.substr(i, len));
        ++chars;
      }
      i += len;
    }
    return out;
  }

  Shared& s_;
  engine::Engine& engine_;
  std::unique_lock<std::mutex>& engine_lock_;
  images::KittyReader& kitty_;
  std::vector<engine::EngineEvent>& events_;
};

void reader(std::shared_ptr<Shared> s, int fd) {
  protocols::Protocols side;
  images::KittyReader kitty;  // chunked transmissions span reads
  std::vector<char> buf(65'536);
  shell::OscFilter osc;
  std::string filtered, shown;
  std::vector<shell::ShellEvent> shell_events;
  std::vector<engine::EngineEvent> events;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto started = Clock::now();
    std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
    if (tracing()) {
      std::fprintf(stderr, "vsl: read %zd\n", n);
      count_markers(bytes);
    }
    filtered.clear();
    shell_events.clear();
    osc.feed(bytes, filtered, shell_events);
    if (!shell_events.empty()) {
      std::vector<out::Done> done;
      std::optional<out::Shell> change;
      {
        std::lock_guard lock(s->shell_mu);
        for (auto& e : shell_events) {
          switch (e.kind) {
            case shell::ShellEvent::Kind::Cwd:
              s->shell.cwd = std::move(e.text);
              ++s->shell.prompts;
              s->shell.integrated = true;
              s->shell.running = false;
              break;
            case shell::ShellEvent::Kind::Start: s->shell.running = true; break;
            case shell::ShellEvent::Kind::Done:
              s->shell.running = false;
              done.push_back({e.code, std::move(e.text)});
              break;
          }
        }
        change = s->shell.changed();
      }
      for (auto& d : done) s->sink(std::move(d));
      if (change) s->sink(std::move(*change));
    }
    {
      std::lock_guard lock(s->last_output_mu);
      s->last_output = Clock::now();
    }
    std::string_view text = filtered;
    {
      std::lock_guard lock(s->echo_mu);
      if (s->echo.active()) {
        shown.clear();
        s->echo.feed(filtered, shown);
        text = shown;
      }
    }
    std::vector<Out> outs;
    {
      std::unique_lock lock(s->engine_mu);
      Feeder feeder(*s, lock, kitty, events);
      side.feed(text, feeder);
      outs = std::move(feeder.outs);
      if (!outs.empty()) hold_placements(*s);
    }
    for (auto& o : outs) s->sink(std::move(o));
    if (!outs.empty()) {
      std::lock_guard lock(s->images_mu);
      s->outs_pending = false;
    }
    s->counters.read_nanos += since_ns(started);
    s->counters.read_bytes += static_cast<std::uint64_t>(n);
    s->dispatch(events);
    s->mark_dirty();
  }
  ::close(fd);
  s->commands.send({Cmd::Kind::Eof, {}, {}});
}

void waiter(std::shared_ptr<Shared> s, pid_t pid, std::optional<std::filesystem::path> dir) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  std::optional<std::uint32_t> code;
  if (r == pid) {
    if (WIFEXITED(status)) code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  if (dir) {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
  s->commands.send({Cmd::Kind::Exited, {}, code});
}

void foreground(std::shared_ptr<Shared> s, std::optional<pid_t> pid, int fd) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (s->get_state() != PaneState::Running) break;
    std::optional<out::Shell> change;
    {
      std::lock_guard lock(s->shell_mu);
      if (!s->shell.integrated) continue;
      pid_t group = fd >= 0 ? ::tcgetpgrp(fd) : -1;
      s->shell.fg_busy = pid && group >= 1 && group != *pid;
      change = s->shell.changed();
    }
    if (change) s->sink(std::move(*change));
  }
  if (fd >= 0) ::close(fd);
}

void framer(std::shared_ptr<Shared> s) {
  std::uint32_t seq = 0;
  auto last_build = Clock::now() - std::chrono::seconds(1);
  std::vector<engine::EngineEvent> events;
  for (;;) {
    bool full = false, recent = false, last = false;
    {
      std::unique_lock lock(s->wake_mu);
      for (;;) {
        // The program has ended: what it wrote last still reaches the owner
        // in one final frame, whatever the acknowledgements say.
        if (s->closed) {
          if (!s->pacing.dirty) return;
          last = true;
          break;
        }
        auto d = pacing::decide(s->pacing, Clock::now());
        if (d.kind == pacing::Decision::Kind::Build) break;
        if (d.kind == pacing::Decision::Kind::WaitUntil) s->wake_cv.wait_until(lock, d.until);
        else s->wake_cv.wait(lock);
      }
      recent = pacing::recent_input(s->pacing, Clock::now());
      full = s->full;
    }
    auto pause = pacing::spacing_pause(last_build, Clock::now(), s->focused.load(), recent || last);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);

    frame::Bytes buf;
    buf.reserve(pacing::kInitialFrameBuffer);
    auto started = Clock::now();
    bool wrote;
    std::optional<std::vector<images::Shown>> placed;
    {
      std::lock_guard engine(s->engine_mu);
      if (auto deadline = s->engine->sync_deadline()) {
        if (*deadline > Clock::now() && !last) {
          s->engine_mu.unlock();
          {
            std::unique_lock lock(s->wake_mu);
            s->pacing.dirty = false;
            s->wake_cv.wait_until(lock, *deadline);
            s->pacing.dirty = true;
          }
          s->engine_mu.lock();  // the guard unlocks it again
          continue;
        }
        s->engine->stop_sync(events);
      }
      {
        std::lock_guard lock(s->wake_mu);
        s->pacing.dirty = false;
        s->full = false;
      }
      ++seq;
      wrote = s->engine->snapshot(buf, seq, full);
      std::lock_guard lock(s->images_mu);
      if (!s->outs_pending) {
        std::vector<engine::Mark> marks;
        if (s->images.placed()) marks = s->engine->marks(pacing::kMarkLookBack);
        placed = s->images.placements(marks, s->engine->alt_screen());
      }
    }
    s->dispatch(events);
    if (wrote) {
      s->counters.build_nanos += since_ns(started);
      s->counters.frames += 1;
      s->counters.frame_bytes += buf.size();
      {
        std::lock_guard lock(s->wake_mu);
        s->pacing.sent_seq = seq;
        s->pacing.last_frame = Clock::now();
      }
      s->sink(out::Frame{std::move(buf)});
    }
    if (placed) s->sink(out::Placements{std::move(*placed)});
    last_build = Clock::now();
  }
}

void actor(std::shared_ptr<Shared> s, int writer, pid_t pid, std::uint16_t cols, std::uint16_t rows) {
  std::uint16_t applied_cols = cols, applied_rows = rows;
  bool eof_seen = false, exit_seen = false;
  std::optional<std::uint32_t> code;
  auto drop_writer = [&] {
    if (writer >= 0) ::close(writer);
    writer = -1;
  };
  for (;;) {
    std::optional<Cmd> cmd;
    PaneState state = s->get_state();
    if (state == PaneState::Closing && eof_seen && exit_seen) break;
    if (state == PaneState::Closing && eof_seen) {
      cmd = s->commands.receive(Clock::now() + std::chrono::seconds(3));
      if (cmd && cmd->kind == Cmd::Kind::Exited) code = cmd->code;
      break;
    }
    cmd = s->commands.receive();
    switch (cmd->kind) {
      case Cmd::Kind::Write:
        if (state != PaneState::Running || writer < 0) break;
        s->counters.writes += 1;
        if (tracing()) std::fprintf(stderr, "vsl: write %zu\n", cmd->bytes.size());
        for (std::size_t at = 0; at < cmd->bytes.size();) {
          std::size_t piece = std::min<std::size_t>(4096, cmd->bytes.size() - at);
          ssize_t n = ::write(writer, cmd->bytes.data() + at, piece);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            drop_writer();
            break;
          }
          at += static_cast<std::size_t>(n);
        }
        break;
      case Cmd::Kind::Resize: {
        std::uint16_t c, r;
        {
          std::lock_guard lock(s->resize_mu);
          if (!s->resize_pending) break;
          s->resize_pending = false;
          c = s->resize_cols;
          r = s->resize_rows;
        }
        if (state == PaneState::Running && writer >= 0 && (c != applied_cols || r != applied_rows)) {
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
        s->set_state(PaneState::Closing);
        drop_writer();
        ::kill(pid, SIGHUP);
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
        code = cmd->code;
        if (state == PaneState::Running) {
          s->set_state(PaneState::Closing);
          drop_writer();
        }
        break;
    }
  }
  drop_writer();
  s->commands.shut();
  s->set_state(PaneState::Closed);
  s->wake([&] { s->closed = true; });
  s->sink(out::Exit{code});
}

}  // namespace

std::vector<std::string> default_shell() {
  const char* shell = std::getenv("SHELL");
  std::string program = shell && base::utf8::valid(shell) ? shell : "/bin/zsh";
  return {program, "-l"};
}

std::optional<std::string> home_dir() {
  if (auto h = text_env("HOME")) return h;
  return text_env("USERPROFILE");
}

base::Result<Pane> Pane::spawn(PaneConfig config, Sink sink) {
  bool default_sh = !config.command;
  std::vector<std::string> argv = default_sh ? default_shell() : *config.command;
  if (argv.empty()) return base::fail("No program to start.");
  std::string program = argv[0];
  std::vector<std::pair<std::string, std::string>> boot_env;
  std::optional<std::filesystem::path> boot_dir;
  if (default_sh && !config.plain_shell) {
    if (auto boot = shell::bootstrap_with(argv, config.keep_prompt)) {
      argv = std::move(boot->argv);
      boot_env = std::move(boot->env);
      boot_dir = std::move(boot->dir);
    }
  }
  std::optional<std::string> cwd = config.cwd ? config.cwd : home_dir();

  std::vector<std::pair<std::string, std::string>> env;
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
    if (eq != std::string_view::npos) env.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  set("TERM_PROGRAM", config.term_program.value_or("velsar"));
  for (const auto& [k, v] : boot_env) set(k, v);
  for (const auto& [k, v] : config.env) set(k, v);

  auto child = pty::spawn(argv, env, cwd, config.cols, config.rows);
  if (!child) {
    if (boot_dir) {
      std::error_code ec;
      std::filesystem::remove_all(*boot_dir, ec);
    }
    return std::unexpected(child.error());
  }
  int reader_fd = ::fcntl(child->master, F_DUPFD_CLOEXEC, 0);
  int probe_fd = ::fcntl(child->master, F_DUPFD_CLOEXEC, 0);

  auto s = std::make_shared<Shared>();
  s->sink = std::move(sink);
  s->start_cwd = cwd;
  s->engine = std::make_unique<engine::Grid>(config.cols, config.rows, config.scrollback);
  if (config.cursor != engine::kCursorBlock) s->engine->set_default_cursor(config.cursor);
  s->engine->set_grow_at_bottom(false);
  s->pacing.last_frame = Clock::now();
  s->set_state(PaneState::Running);

  pid_t pid = child->pid;
  base::spawn_named("vsl-reader", [s, reader_fd] { reader(s, reader_fd); }).detach();
  base::spawn_named("vsl-wait", [s, pid, boot_dir] { waiter(s, pid, boot_dir); }).detach();
  base::spawn_named("vsl-fg", [s, pid, probe_fd] { foreground(s, pid, probe_fd); }).detach();
  base::spawn_named("vsl-frame", [s] { framer(s); }).detach();
  int writer = child->master;
  std::uint16_t cols = config.cols, rows = config.rows;
  base::spawn_named("vsl-actor", [s, writer, pid, cols, rows] { actor(s, writer, pid, cols, rows); }).detach();
  return Pane(std::move(s), std::move(program), pid);
}

Pane::Pane(Pane&&) noexcept = default;
Pane& Pane::operator=(Pane&&) noexcept = default;
Pane::~Pane() {
  if (shared_) close();
}

void Pane::write(std::string_view bytes) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->scroll(engine::kScrollToBottom);
  }
  shared_->wake([&] { shared_->pacing.last_input = Clock::now(); });
  shared_->commands.send({Cmd::Kind::Write, std::string(bytes), {}});
}

void Pane::reply(std::string_view bytes) const { shared_->commands.send({Cmd::Kind::Write, std::string(bytes), {}}); }

void Pane::paste(std::string_view text) const {
  std::string bytes;
  {
    std::lock_guard lock(shared_->engine_mu);
    bytes = shared_->engine->paste_bytes(text);
  }
  write(bytes);
}

bool Pane::mouse(const input::MouseEvent& event) const {
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(shared_->engine_mu);
    bytes = shared_->engine->mouse_report(event);
  }
  if (!bytes) return false;
  shared_->commands.send({Cmd::Kind::Write, std::move(*bytes), {}});
  return true;
}

void Pane::resize(std::uint16_t cols, std::uint16_t rows) const {
  if (cols < 3) cols = 2;
  if (rows == 0) rows = 1;
  {
    std::lock_guard lock(shared_->resize_mu);
    shared_->resize_pending = true;
    shared_->resize_cols = cols;
    shared_->resize_rows = rows;
  }
  shared_->commands.send({Cmd::Kind::Resize, {}, {}});
}

void Pane::scroll(std::int32_t lines) const {
  {
    std::lock_guard lock(shared_->engine_mu);
    shared_->engine->scroll(lines);
  }
  shared_->mark_dirty();
}

void Pane::select_start(std::uint16_t col, std::uint16_t row, engine::Side side, engine::SelectionKind kind) const {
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

void Pane::redraw() const { shared_->mark_dirty(true); }

void Pane::ack(std::uint32_t seq) const {
  shared_->wake([&] { shared_->pacing.acked_seq = std::max(shared_->pacing.acked_seq, seq); });
}

void Pane::set_focused(bool on) const { shared_->focused = on; }

void Pane::set_cell_px(std::uint16_t width, std::uint16_t height) const {
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  shared_->cell_px = (static_cast<std::uint32_t>(width) << 16) | height;
}

std::pair<std::uint16_t, std::uint16_t> Pane::cell_px() const {
  std::uint32_t v = shared_->cell_px;
  return {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF)};
}

void Pane::close() const { shared_->commands.send({Cmd::Kind::Close, {}, {}}); }
PaneState Pane::state() const { return shared_->get_state(); }
const Counters& Pane::counters() const { return shared_->counters; }

}  // namespace vsl_term::pane
