/*
 * Runs two detached threads for a helper home, sharing one `Link`. The wait loop asks the helper
 * for outs, hands new ones to the sink and ends when the link has been idle long enough; a later
 * call starts it again. The sender runs without end, taking queued lines in order. Callers only
 * touch the link and push to its queue, so the requests to the helper happen on these threads.
 * `queue_mu` guards the lines, `mu` the idle state.
 */
#include "huddle_link/link.h"

#include <optional>
#include <thread>

#include "huddle_key/key.h"

namespace huddle_link {
namespace {

using json = nlohmann::json;

// The reply's boolean "ok", or none.
std::optional<bool> ok_of(const json& reply) {
  // None means a reply without a boolean "ok", which callers treat as an older helper; false is a
  // refusal.
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("ok");
  if (it == reply.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> text_of(const json& reply) {
  auto it = reply.find("text");
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void send_lines(std::filesystem::path home, std::shared_ptr<Link> link, LogSink log,
                LinkTiming timing) {
  std::optional<base::Clock::Monotonic> paused_until;
  for (;;) {
    json request;
    {
      // The lock covers only the taking of a line, so `forward` can queue more while a request is
      // under way.
      std::unique_lock lock(link->queue_mu);
      link->queue_cv.wait(lock, [&] { return !link->lines.empty(); });
      request = std::move(link->lines.front());
      link->lines.pop_front();
    }
    const auto& clock = *timing.clock;
    if (paused_until && clock.monotonic() < *paused_until) {
      // A line dropped during the pause counts as handled too, so the counter covers lines that
      // were never sent.
      ++link->handled;
      continue;
    }
    base::Result<json> reply;
    // Only a failed request is tried again, up to three times in all; a refusal is an answer and
    // ends the tries.
    for (int tries = 0; tries < 3; ++tries) {
      if (tries > 0) clock.sleep_for(timing.short_pause);
      reply = huddle_key::ask_huddle(home, request, timing.line_wait);
      if (reply) break;
    }
    if (!reply) {
      log("huddle link: a line did not reach the helper: " + reply.error());
    } else if (auto ok = ok_of(*reply); !ok) {
      log(kOlderHelper);
      paused_until = clock.monotonic() + timing.refused_pause;
    } else if (!*ok) {
      log("huddle link: a line was refused: " + text_of(*reply).value_or(""));
    }
    ++link->handled;
  }
}

}  // namespace

Links& links() {
  static Links value;
  return value;
}

void start_sender(const std::filesystem::path& home, const std::shared_ptr<Link>& link,
                  LogSink log, const LinkTiming& timing) {
  // The thread shares ownership of the link, so the queue outlives the `Links` that made it. The
  // clock in `timing` is a bare pointer and must outlive the thread.
  std::thread(send_lines, home, link, std::move(log), timing).detach();
}

std::shared_ptr<Link> Links::wait_with(const std::filesystem::path& home, OutSink out, LogSink log,
                                       const LinkTiming& timing) {
  std::shared_ptr<Link> link;
  {
    // Held over lookup and creation, so two first calls for one home cannot start two senders.
    std::lock_guard lock(mu_);
    auto& entry = links_[home];
    if (!entry) {
      entry = std::make_shared<Link>();
      entry->touched = timing.clock->monotonic();
      start_sender(home, entry, log, timing);
    }
    link = entry;
  }
  std::lock_guard lock(link->mu);
  link->touched = timing.clock->monotonic();
  // The loop clears `polling` under this same mutex, so a touch either keeps it running or finds
  // it ended and starts another. While a loop runs, the sinks passed here go unused: it keeps
  // those it began with.
  if (!link->polling) {
    link->polling = true;
    std::thread(wait_loop, home, link, std::move(out), std::move(log), timing).detach();
  }
  return link;
}

void Links::wait(const std::filesystem::path& home, OutSink out, LogSink log) {
  wait_with(home, std::move(out), std::move(log), timing);
}

void Links::forward(const std::filesystem::path& home, const std::string& huddle,
                    const huddle_lines::Line& line, OutSink out, LogSink log) {
  auto link = wait_with(home, std::move(out), std::move(log), timing);
  json request = {{"kind", "huddle-line"}, {"huddle", huddle}, {"line", line_object(line)}};
  {
    std::lock_guard lock(link->queue_mu);
    link->lines.push_back(std::move(request));
  }
  link->queue_cv.notify_one();
}

void wait_loop(std::filesystem::path home, std::shared_ptr<Link> link, OutSink out, LogSink log,
               LinkTiming timing) {
  const auto& clock = *timing.clock;
  std::optional<std::string> run;
  std::uint64_t after = 0;
  std::uint64_t open = 0;
  auto backoff = timing.short_pause;
  for (;;) {
    // A nonzero `open` from the last good reply keeps the loop alive however long the link goes
    // untouched. Failures and refusals reset it to 0, so the idle limit applies again.
    if (open == 0) {
      std::lock_guard lock(link->mu);
      if (clock.monotonic() - link->touched >= timing.idle_limit) {
        link->polling = false;
        return;
      }
    }
    const json request = {{"kind", "huddle-out"}, {"after", after}, {"run", run ? json(*run) : json(nullptr)}};
    const auto sent = clock.monotonic();
    auto reply = huddle_key::ask_huddle(home, request, timing.out_wait);
    if (!reply) {
      clock.sleep_for(backoff);
      // With the default timing the pauses run 1, 2, 4, 8, 16, then 30 s, until a good reply
      // resets them.
      backoff = std::min(backoff * 2, timing.longest_pause);
      open = 0;
      continue;
    }
    auto ok = ok_of(*reply);
    if (!ok || !*ok) {
      log(!ok ? std::string(kOlderHelper)
              : "huddle link: " + text_of(*reply).value_or("refused"));
      clock.sleep_for(timing.refused_pause);
      open = 0;
      continue;
    }
    std::string new_run;
    if (auto it = reply->find("run"); it != reply->end() && it->is_string()) new_run = it->get<std::string>();
    // Numbers count within one run. With `after` at 4 under "r1", a reply from "r2" sets the base
    // to 0, so its outs 1 and 2 are delivered.
    const std::uint64_t base = run && *run == new_run ? after : 0;
    std::uint64_t next = base;
    std::vector<json> kept;
    if (auto outs = reply->find("outs"); outs != reply->end() && outs->is_array()) {
      for (const auto& o : *outs) {
        if (!o.is_object()) continue;
        auto n = o.find("n");
        // With a base of 2, outs numbered 2, 3, -1 and 1.5 leave only 3, and `next` becomes 3.
        if (n == o.end() || !unsigned_whole(*n) || n->get<std::uint64_t>() <= base) continue;
        next = std::max(next, n->get<std::uint64_t>());
        kept.push_back(o);
      }
    }
    open = 0;
    if (auto it = reply->find("open"); it != reply->end() && unsigned_whole(*it))
      open = it->get<std::uint64_t>();
    for (const auto& o : kept) out(o);
    // Keeps a helper that answers at once with nothing new from being asked in a tight loop.
    if (kept.empty() && clock.monotonic() - sent < std::chrono::milliseconds(500))
      clock.sleep_for(timing.short_pause);
    run = std::move(new_run);
    backoff = timing.short_pause;
    after = next;
  }
}

}  // namespace huddle_link
