// The keeper pane's input bar: a line goes to the shell as a command block
// when the shell is ready for one; otherwise `submit` queues it (at most 32
// lines) until the owner asks for it with `flush_queue`. Before a
// bootstrapped shell has come up, lines are typed ahead and counted, so the
// pane can give them back when the shell reports them as typeahead.
#include <algorithm>

#include "term/block.h"
#include "term/pane_shared.h"

namespace vsl_term::pane {
namespace {

constexpr std::size_t kQueueLimit = 32;

QueuedLine prepare(std::string_view line, const std::string& program) {
  auto [shown, sent] = block::expand(line, program);
  return {std::move(shown), std::move(sent)};
}

// `expand` changes only a folder change, never blank, so the sent text alone
// tells.
bool blank(const QueuedLine& line) {
  return block::trim_space(line.sent).empty();
}

bool writes_ahead(Shared& s) {
  std::lock_guard lock(s.shell_mu);
  return s.shell.bootstrapped && !s.shell.integrated;
}

// A bootstrapped shell that has not come up yet: the line is typed into the
// terminal and its line ends counted, straight to the actor, so it neither
// ends the start-up state nor waits for an input hold.
SubmitResult write_ahead(Shared& s, const QueuedLine& line) {
  {
    std::lock_guard lock(s.shell_mu);
    s.shell.written_ahead +=
        1 + static_cast<std::uint64_t>(std::count(line.sent.begin(), line.sent.end(), '\n'));
  }
  s.note_typing();
  s.send_write(enter_line(line.sent));
  return {blank(line) ? SubmitResult::Kind::Blank : SubmitResult::Kind::Sent, 0};
}

}  // namespace

SubmitResult Pane::submit(std::string_view text) const {
  QueuedLine line = prepare(text, program_);
  if (writes_ahead(*shared_)) return write_ahead(*shared_, line);
  if (blank(line)) {
    write("\r");
    return {SubmitResult::Kind::Blank, 0};
  }
  {
    std::lock_guard lock(shared_->queue_mu);
    auto& queue = shared_->queue;
    // Once a line waits, later ones wait behind it, so they keep their order.
    if (!queue.empty() || shell_busy(*shared_)) {
      queue.push_back(std::move(line));
      while (queue.size() > kQueueLimit) queue.pop_front();
      return {SubmitResult::Kind::Queued, queue.size()};
    }
  }
  lay_block(*this, line.shown, line.sent);
  return {SubmitResult::Kind::Sent, 0};
}

SubmitResult Pane::try_submit(std::string_view text) const {
  bool ahead;
  {
    std::lock_guard lock(shared_->shell_mu);
    if (shared_->shell.pending) return {SubmitResult::Kind::Busy, 0};
    ahead = shared_->shell.bootstrapped && !shared_->shell.integrated;
  }
  // `submit` looks again: should the shell have come up meanwhile, the line
  // takes the ordinary way and may be queued.
  if (ahead) return submit(text);
  QueuedLine line = prepare(text, program_);
  if (blank(line)) {
    write("\r");
    return {SubmitResult::Kind::Blank, 0};
  }
  {
    std::lock_guard lock(shared_->queue_mu);
    if (!shared_->queue.empty()) return {SubmitResult::Kind::Busy, 0};
  }
  if (shell_busy(*shared_)) return {SubmitResult::Kind::Busy, 0};
  lay_block(*this, line.shown, line.sent);
  return {SubmitResult::Kind::Sent, 0};
}

std::optional<std::size_t> Pane::flush_queue() const {
  QueuedLine line;
  std::size_t left;
  {
    std::lock_guard lock(shared_->queue_mu);
    if (shared_->queue.empty() || shell_busy(*shared_)) return std::nullopt;
    line = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    left = shared_->queue.size();
  }
  lay_block(*this, line.shown, line.sent);
  return left;
}

std::size_t Pane::clear_queue() const {
  std::deque<QueuedLine> dropped;
  {
    std::lock_guard lock(shared_->queue_mu);
    dropped.swap(shared_->queue);
  }
  return dropped.size();
}

std::size_t Pane::queue_len() const {
  std::lock_guard lock(shared_->queue_mu);
  return shared_->queue.size();
}

}  // namespace vsl_term::pane
