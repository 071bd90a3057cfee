// Message channels from the app to one page: JSON messages as evaluated
// callbacks, bytes through the page's pull of its channel queue.
#include <random>

#include <glib.h>

#include "framework/detail/pipes.h"
#include "framework/detail/records.h"
#include "framework/page_script.h"

namespace framework {

namespace {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// 128 bits from the system's random source, as hex.
std::string secret() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

vorl::Response answer(int status, std::string body = {}) {
  vorl::Response r;
  r.status = status;
  // The secret path is what admits a pull, so a page of any origin may read it.
  r.headers = {{"Content-Type", "application/octet-stream"},
               {"Cache-Control", "no-store"},
               {"Access-Control-Allow-Origin", "*"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string pull_batch(std::deque<std::pair<std::uint64_t, std::string>>& queue) {
  std::size_t size = 0;
  for (const auto& [index, bytes] : queue) size += 12 + bytes.size();
  std::string out;
  out.reserve(size);
  for (auto& [index, bytes] : queue) {
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    put32(out, static_cast<std::uint32_t>(index));
    put32(out, static_cast<std::uint32_t>(index >> 32));
    out += bytes;
  }
  queue.clear();
  return out;
}

std::string push_script(std::uint32_t id, std::uint64_t index, std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = fmt::format("window.__FRAMEWORK__ && window.__FRAMEWORK__.push({}, {}, '{}');",
                                id, index, text);
  g_free(text);
  return out;
}

base::Status Pipes::send(const std::string& label, std::uint64_t page, std::uint32_t id,
                         std::uint64_t index, std::string_view bytes, const Run& run) {
  if (bytes.size() > UINT32_MAX) return base::fail("A channel message is limited to 4 GiB");
  std::optional<vorl::RequestAsyncResponder> ready;
  std::string batch, wake;
  std::shared_ptr<Pipe> push;
  {
    std::lock_guard lock(mu_);
    auto& pipe = by_key_[{label, page, id}];
    if (!pipe) {
      pipe = std::make_shared<Pipe>();
      pipe->label = label;
      pipe->page = page;
      pipe->id = id;
      pipe->secret = secret();
      by_secret_[pipe->secret] = pipe;
      wake = fmt::format("window.__FRAMEWORK__ && window.__FRAMEWORK__.pull({}, '{}');", id,
                         pipe->secret);
    }
    if (pipe->ended) return base::fail("The channel has been closed");
    // A pull is held only while the queue is empty: the page has taken
    // everything before this frame.
    if (pipe->waiting && bytes.size() <= kPushBytes && pipe->pushing < kPushAhead) {
      ++pipe->pushing;
      push = pipe;
    } else if (!pipe->queue.empty() &&
               (pipe->bytes + bytes.size() > kMaxBytes || pipe->queue.size() >= kMaxFrames)) {
      return base::fail("The page is not reading its channel");
    } else {
      pipe->queue.emplace_back(index, std::string(bytes));
      pipe->bytes += bytes.size();
      if (pipe->waiting) {
        ready = std::move(pipe->waiting);
        pipe->waiting.reset();
        batch = pull_batch(pipe->queue);
        pipe->bytes = 0;
      }
    }
  }
  if (!wake.empty()) run(std::move(wake), nullptr);
  if (ready) ready->respond(answer(200, std::move(batch)));
  if (push) {
    run(push_script(id, index, bytes), [weak = weak_from_this(), push] {
      if (auto pipes = weak.lock()) pipes->pushed(push);
    });
  }
  return {};
}

// The page has run a pushed frame (or never will). An end held back for it
// goes now, so the end mark still follows the last bytes.
void Pipes::pushed(const std::shared_ptr<Pipe>& pipe) {
  std::optional<vorl::RequestAsyncResponder> ready;
  {
    std::lock_guard lock(mu_);
    if (--pipe->pushing == 0 && pipe->ended && pipe->waiting && pipe->queue.empty()) {
      ready = std::move(pipe->waiting);
      pipe->waiting.reset();
    }
  }
  if (ready) ready->respond(answer(204));
}

bool Pipes::end(const std::string& label, std::uint64_t page, std::uint32_t id) {
  std::optional<vorl::RequestAsyncResponder> ready;
  {
    std::lock_guard lock(mu_);
    auto it = by_key_.find({label, page, id});
    if (it == by_key_.end()) return false;
    it->second->ended = true;
    if (it->second->waiting && it->second->queue.empty() && it->second->pushing == 0) {
      ready = std::move(it->second->waiting);
      it->second->waiting.reset();
    }
  }
  if (ready) ready->respond(answer(204));
  return true;
}

void Pipes::pull(const std::string& label, std::uint64_t page, std::string_view secret,
                 vorl::RequestAsyncResponder responder) {
  std::optional<vorl::RequestAsyncResponder> replaced;
  vorl::Response out;
  {
    std::lock_guard lock(mu_);
    auto it = by_secret_.find(secret);
    // Another web view, or an earlier page of this one, learns nothing.
    if (it == by_secret_.end() || it->second->label != label || it->second->page != page) {
      out = answer(404);
    } else if (auto& pipe = *it->second; !pipe.queue.empty()) {
      out = answer(200, pull_batch(pipe.queue));
      pipe.bytes = 0;
    } else if (pipe.ended && pipe.pushing == 0) {
      out = answer(204);
    } else {
      // One pull at a time: an older one still held is turned away.
      replaced = std::move(pipe.waiting);
      pipe.waiting.emplace(std::move(responder));
    }
  }
  if (replaced) replaced->respond(answer(409));
  if (!out.headers.empty()) responder.respond(std::move(out));
}

void Pipes::drop(const std::string& label, std::uint64_t keep) {
  std::lock_guard lock(mu_);
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    if (std::get<0>(it->first) == label && std::get<1>(it->first) != keep) {
      by_secret_.erase(it->second->secret);
      it = by_key_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Channel ----

void Channel::deliver(std::string value_script) {
  auto app = app_.lock();
  if (!app) return;
  app->run_in(label_, page_, callback_script(id_, value_script));
}

void Channel::send(const nlohmann::json& message) {
  std::uint64_t index;
  {
    std::lock_guard lock(order_->mu);
    index = order_->next++;
  }
  deliver("{\"index\":" + std::to_string(index) + ",\"message\":" + json_text(message) + "}");
}

base::Status Channel::send_bytes(std::string_view bytes) {
  auto app = app_.lock();
  if (!app) return base::fail("The app has ended");
  // The index is taken only for bytes the queue accepts, so a refused frame
  // leaves no gap the page would wait for.
  std::lock_guard lock(order_->mu);
  auto sent = app->records_->pipes->send(
      label_, page_, id_, order_->next, bytes, [&](std::string s, std::function<void()> done) {
        app->run_in(label_, page_, std::move(s), std::move(done));
      });
  if (sent) ++order_->next;
  return sent;
}

void Channel::close() {
  auto app = app_.lock();
  if (app && app->records_->pipes->end(label_, page_, id_)) return;
  deliver("{\"end\":true}");
}

}  // namespace framework
