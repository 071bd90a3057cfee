#pragma once
// The byte side of message channels. Bytes sent on a channel wait in a
// bounded queue of that channel until its page pulls them: the page keeps one
// request open on the page scheme under the channel's secret path, and each
// answer carries every frame queued since the last one, as one binary body.
// So frames cross without being re-encoded, in order, and only to the page
// load that opened the channel; a page that stops pulling fills its queue and
// the sender is told. A small frame that finds the page waiting on its pull
// (an echo, say) is pushed instead, as a script: that reaches the page in one
// hop, where the pull's answer takes several. The page orders frames by
// index, so pushed and pulled frames may cross. Only the framework's own
// sources include this.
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

struct Pipes : std::enable_shared_from_this<Pipes> {  // made shared: pushes hold it weakly
  // A channel's queue holds at most this much before sends are refused; one
  // message larger than the bound still goes when the queue is empty.
  static constexpr std::size_t kMaxBytes = 8u << 20;
  static constexpr std::size_t kMaxFrames = 1024;
  // Frames up to this size may be pushed, and at most this many at a time
  // that the page has not run yet: a page that stops running scripts soon
  // gets its frames on the bounded queue again.
  static constexpr std::size_t kPushBytes = 4096;
  static constexpr int kPushAhead = 8;

  struct Pipe {
    std::string label;
    std::uint64_t page = 0;
    std::uint32_t id = 0;
    std::string secret;
    std::deque<std::pair<std::uint64_t, std::string>> queue;  // (index, bytes)
    std::size_t bytes = 0;
    std::optional<vorl::RequestAsyncResponder> waiting;  // a pull held until bytes come
    bool ended = false;
    int pushing = 0;  // pushed frames the page has not run yet
  };

  // Runs `script` in the channel's page, then `done` (when given) once it has
  // run or cannot run any more. Any thread.
  using Run = std::function<void(std::string script, std::function<void()> done)>;

  // Queues `bytes` as message `index` of the channel, or pushes it through
  // `run`; with the first bytes `run` gets the script that starts the page's
  // pulls. Any thread.
  base::Status send(const std::string& label, std::uint64_t page, std::uint32_t id,
                    std::uint64_t index, std::string_view bytes, const Run& run);
  // Ends the channel after what is queued or pushed; false when it never
  // carried bytes.
  bool end(const std::string& label, std::uint64_t page, std::uint32_t id);
  // Answers a pull of web view `label` showing page load `page` (main thread).
  void pull(const std::string& label, std::uint64_t page, std::string_view secret,
            vorl::RequestAsyncResponder responder);
  // Forgets the channels of `label` that belong to another page load than
  // `keep` (0: every one of them).
  void drop(const std::string& label, std::uint64_t keep = 0);

 private:
  void pushed(const std::shared_ptr<Pipe>& pipe);

  using Key = std::tuple<std::string, std::uint64_t, std::uint32_t>;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<Pipe>> by_key_;
  std::map<std::string, std::shared_ptr<Pipe>, std::less<>> by_secret_;
};

// The body of one pull's answer: per frame its length and index as three
// little-endian 32-bit numbers (length, index low, index high), then its bytes.
std::string pull_batch(std::deque<std::pair<std::uint64_t, std::string>>& queue);

// The script that hands frame `index` of the channel with callback `id` to
// the page: the bytes as base64.
std::string push_script(std::uint32_t id, std::uint64_t index, std::string_view bytes);

}  // namespace framework
