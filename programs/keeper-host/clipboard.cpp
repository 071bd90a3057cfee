// Clipboard reads of the pane's program, answered by the viewers: the host
// has no clipboard of its own, the person's machine that shows the terminal has.
#include <chrono>

#include "keeper-host/host.h"
#include "term/ghostty.h"

namespace vsl_keeper_host::host {
namespace {

constexpr auto kAnswerWait = std::chrono::milliseconds(600);

}  // namespace

std::optional<std::string> ask_clipboard(Host& host) {
  ClipWaiter waiter;
  auto answer = waiter.get_future();
  const std::uint64_t n = ++host.next_clip;
  {
    std::lock_guard clients(host.clients_mu);
    bool any = false;
    for (const auto& c : host.clients) any = any || c.viewer;
    if (!any) return std::nullopt;
    {
      std::lock_guard waiters(host.waiters_mu);
      host.clip_waiters.emplace(n, std::move(waiter));
    }
    broadcast(host.clients, encode(Json{{"t", "clip_ask"}, {"n", n}}));
  }
  const bool answered = answer.wait_for(kAnswerWait) == std::future_status::ready;
  take_clip_waiter(host, n);  // a late answer then finds no one waiting
  if (!answered) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the channel closed without an answer
  }
}

std::optional<ClipWaiter> take_clip_waiter(Host& host, std::uint64_t n) {
  std::lock_guard lock(host.waiters_mu);
  auto it = host.clip_waiters.find(n);
  if (it == host.clip_waiters.end()) return std::nullopt;
  ClipWaiter w = std::move(it->second);
  host.clip_waiters.erase(it);
  return w;
}

void hook_clipboard(const std::shared_ptr<Host>& host) {
  // The engine keeps the reader for the life of the process; a weak
  // reference lets it outlive a host without keeping the host alive.
  vsl_term::ghostty::set_clipboard_reader([weak = std::weak_ptr<Host>(host)]() -> std::optional<std::string> {
    auto h = weak.lock();
    return h ? ask_clipboard(*h) : std::nullopt;
  });
}

}  // namespace vsl_keeper_host::host
