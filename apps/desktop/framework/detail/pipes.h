#pragma once
// The byte side of message channels. Bytes sent on a channel wait in a
// bounded queue of that channel until its page pulls them: the page keeps one
// request open on the page scheme under the channel's secret path, and each
// answer carries every frame queued since the last one, as one binary body.
// So frames cross without being re-encoded, in order, and only to the page
// load that opened the channel; a page that stops pulling fills its queue and
// the sender is told. Only the framework's own sources include this.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "vorl/webview.h"

namespace framework {

// Where a page pulls a channel's bytes: this prefix and the channel's secret.
inline constexpr std::string_view kPullPath = "/__framework__/pull/";

struct Pipes {
  // A channel's queue holds at most this much before sends are refused; one
  // message larger than the bound still goes when the queue is empty.
  static constexpr std::size_t kMaxBytes = 8u << 20;
  static constexpr std::size_t kMaxFrames = 1024;

  struct Pipe {
    std::string label;
    std::uint64_t page = 0;
    std::uint32_t id = 0;
    std::string secret;
    std::deque<std::pair<std::uint64_t, std::string>> queue;  // (index, bytes)
    std::size_t bytes = 0;
    std::optional<vorl::RequestAsyncResponder> waiting;  // a pull held until bytes come
    bool ended = false;
  };

  // Queues `bytes` as message `index` of the channel; with the first bytes
  // `wake` gets the script that starts the page's pulls. Any thread.
  base::Status send(const std::string& label, std::uint64_t page, std::uint32_t id,
                    std::uint64_t index, std::string_view bytes,
                    const std::function<void(std::string script)>& wake);
  // Ends the channel after what is queued; false when it never carried bytes.
  bool end(const std::string& label, std::uint64_t page, std::uint32_t id);
  // Answers a pull of web view `label` showing page load `page` (main thread).
  void pull(const std::string& label, std::uint64_t page, std::string_view secret,
            vorl::RequestAsyncResponder responder);
  // Forgets the channels of `label` that belong to another page load than
  // `keep` (0: every one of them).
  void drop(const std::string& label, std::uint64_t keep = 0);

 private:
  using Key = std::tuple<std::string, std::uint64_t, std::uint32_t>;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<Pipe>> by_key_;
  std::map<std::string, std::shared_ptr<Pipe>, std::less<>> by_secret_;
};

// The body of one pull's answer: per frame its length and index as three
// little-endian 32-bit numbers (length, index low, index high), then its bytes.
std::string pull_batch(std::deque<std::pair<std::uint64_t, std::string>>& queue);

}  // namespace framework
