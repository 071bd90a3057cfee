#include "term/pane_shared.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "term/stamp.h"

namespace vsl_term::pane {

bool tracing() {
  static const bool on = std::getenv("VSL_TRACE") != nullptr;
  return on;
}

std::optional<std::string> text_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::uint64_t since_ns(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

void Channel::send(Cmd cmd) {
  std::lock_guard lock(mu_);
  if (closed_) return;  // a command after the actor ended is dropped
  queue_.push_back(std::move(cmd));
  cv_.notify_one();
}

std::optional<Cmd> Channel::receive(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mu_);
  working_ = false;
  auto ready = [&] { return !queue_.empty(); };
  if (until) {
    if (!cv_.wait_until(lock, *until, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  Cmd cmd = std::move(queue_.front());
  queue_.pop_front();
  working_ = true;
  return cmd;
}

bool Channel::idle() {
  std::lock_guard lock(mu_);
  return queue_.empty() && !working_;
}

void Channel::shut() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

std::optional<out::Shell> ShellState::changed() {
  out::Shell now{cwd, prompts, integrated, busy(), pending};
  if (reported == now) return std::nullopt;
  reported = now;
  return now;
}

Shared::~Shared() {
  if (probe.fd >= 0) ::close(probe.fd);
}

PaneState Shared::get_state() {
  std::lock_guard lock(state_mu);
  return state;
}

void Shared::set_state(PaneState s) {
  std::lock_guard lock(state_mu);
  state = s;
}

void Shared::mark_dirty(bool full_frame) {
  std::lock_guard lock(wake_mu);
  // A change already noted is not news: the frame thread builds it, or waits
  // for an acknowledgement, the spacing or a sync's end, and looks again then.
  if (pacing.dirty && (full || !full_frame)) return;
  pacing.dirty = true;
  if (full_frame) full = true;
  wake_cv.notify_all();
}

void Shared::send_write(std::string_view bytes) {
  std::lock_guard lock(input_mu);
  if (input_fd < 0 || bytes.empty()) return;
  counters.writes += 1;
  // The size only: input carries what the person types.
  if (tracing()) std::fprintf(stderr, "vsl: write %zu\n", bytes.size());
  if (!input_queued && commands.idle()) {
    while (!bytes.empty()) {
      ssize_t n = ::write(input_fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A full terminal, or a failed one: the actor waits for room, or
      // meets the failure and stops the input.
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (bytes.empty()) {
      stamp::at("pty-write");
      return;
    }
  }
  if (!input_queued) {
    input_queued = true;
    commands.send({Cmd::Kind::Write, {}});
  }
  input.append(bytes);
}

void Shared::dispatch(std::vector<engine::EngineEvent>& events) {
  for (auto& e : events) {
    switch (e.kind) {
      case engine::EngineEvent::Kind::Reply:
        send_write(e.data);
        break;
      case engine::EngineEvent::Kind::Title:
        sink(out::Title{std::move(e.data)});
        break;
      case engine::EngineEvent::Kind::Bell:
        sink(out::Bell{});
        break;
      case engine::EngineEvent::Kind::Clipboard:
        sink(out::Clip{std::move(e.data)});
        break;
    }
  }
  events.clear();
}

void Shared::note_typing() {
  {
    std::lock_guard lock(engine_mu);
    engine->scroll(engine::kScrollToBottom);
  }
  // Typing lets a waiting change out at once; with none waiting, the frame
  // thread learns of the input when the echo wakes it.
  std::lock_guard lock(wake_mu);
  pacing.last_input = Clock::now();
  if (pacing.dirty) wake_cv.notify_all();
}

}  // namespace vsl_term::pane
