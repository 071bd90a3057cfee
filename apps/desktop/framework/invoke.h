#pragma once
// A page's command call as the app's dispatcher sees it, and the message
// channels a call can carry back to its page. Both belong to one page load:
// once the web view commits a new document, answers, channel messages and
// events meant for the old page are dropped. Both may be used from any
// thread; what they send reaches the page through the event loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/result.h"
#include "framework/acl/acl.h"

namespace framework {

class App;

// What one page load may hold at once: calls waiting for their answer (a
// real page has a few dozen at most: requests to its server, a terminal's
// attachments) and event listeners (a few per event the app sends, of which
// there are some thirty). Past either, the page's call is refused with an
// error and the first refusal of each page load is logged; what a call or
// listener costs the loop's thread stays the same however many there are.
inline constexpr std::size_t kMaxWaitingCalls = 256;
inline constexpr std::size_t kMaxListeners = 256;

// Messages from the app to one page callback, in order ("index" counts from
// 0), delivered only to the page load that opened the channel. JSON messages
// arrive as they are; bytes arrive as an ArrayBuffer each. Bytes wait in a
// bounded queue until the page takes them (Pipes, framework/detail/pipes.h):
// when a page does not keep up, `send_bytes` refuses the bytes and says so,
// and the sender decides what to drop. Copies share the channel's order.
class Channel {
 public:
  Channel() = default;
  std::uint32_t id() const { return id_; }
  const std::string& webview_label() const { return label_; }
  void send(const nlohmann::json& message);
  // Fails, without queueing, when the page has not taken what is queued
  // ("The page is not reading its channel") or the channel was closed.
  base::Status send_bytes(std::string_view bytes);
  void close();  // sends the end mark, after any bytes still queued

 private:
  friend class App;
  friend class Invoke;
  struct Order {
    std::mutex mu;
    std::uint64_t next = 0;
  };
  void deliver(std::string value_script);
  std::weak_ptr<App> app_;
  std::string label_;
  std::uint64_t page_ = 0;  // the page load it belongs to
  std::uint32_t id_ = 0;
  std::shared_ptr<Order> order_ = std::make_shared<Order>();
};

// One allowed page-command call, answered once, from any thread.
class Invoke {
 public:
  std::string command;
  nlohmann::json args;  // the JSON object of arguments
  std::string window_label;
  std::string webview_label;
  std::string url;  // the calling page's address
  acl::Origin origin;
  std::vector<acl::Entry> entries;  // the grant entries that allowed it

  void resolve(const nlohmann::json& answer) const;
  // The page gets the answer's text as written, its keys in its own order.
  void resolve_text(const base::JsonText& answer) const;
  void reject(const std::string& error) const;
  // The channel passed as argument `name` ("__CHANNEL__:" and a number).
  base::Result<Channel> channel(const std::string& name) const;
  // The app the call came to (empty once the app is gone).
  std::shared_ptr<App> app() const { return app_.lock(); }

 private:
  friend class App;
  // Whether the call was answered. Until then it counts among its page's
  // waiting calls; a call dropped unanswered waits no more either.
  struct Answered {
    std::atomic<bool> done{false};
    std::shared_ptr<std::atomic<std::size_t>> waiting;  // its page's count, when counted
    bool take() {
      if (done.exchange(true)) return false;
      if (waiting) waiting->fetch_sub(1);
      return true;
    }
    ~Answered() { take(); }
  };
  std::weak_ptr<App> app_;
  std::uint64_t page_ = 0;
  std::uint32_t ok_ = 0, err_ = 0;
  std::shared_ptr<Answered> answered_ = std::make_shared<Answered>();
};

// The app's command dispatcher: answers `invoke` (now or later), or answers
// false when it has no such command.
using InvokeHandler = std::function<bool(const Invoke& invoke)>;

}  // namespace framework
