#pragma once
// A test viewer over the app's own client: keeps the screen it is sent,
// acknowledges frames as the page does, and collects the JSON messages.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frame_reader.h"
#include "keeper/client.h"

namespace keeper_host_test {

class Viewer {
 public:
  static std::unique_ptr<Viewer> connect(const std::filesystem::path& sock, std::string_view role = "viewer") {
    auto v = std::unique_ptr<Viewer>(new Viewer);
    auto inbox = v->inbox_;
    auto conn = vsl_keeper::client::Conn::connect(sock, role, "keeper-host-test", [inbox](vsl_keeper::client::Event e) {
      {
        std::lock_guard lock(inbox->mu);
        inbox->events.push_back(std::move(e));
      }
      inbox->cv.notify_all();
    });
    if (!conn) return nullptr;
    v->conn = *conn;
    return v;
  }

  // Takes events until the screen shows `text`; false after `limit`.
  bool wait_screen(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return pump([&] { return canvas.text().find(text) != std::string::npos; }, limit);
  }
  // Takes events until a message with this "t" came; that message, or null.
  nlohmann::json wait_message(std::string_view t, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    nlohmann::json found;
    pump([&] {
      for (auto& m : messages)
        if (m.value("t", "") == t) {
          found = m;
          return true;
        }
      return false;
    }, limit);
    return found;
  }
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return pump([&] { return closed; }, limit);
  }
  // Takes events until `done()` holds; false after `limit`.
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return pump(done, limit);
  }
  // The messages with this "t", in the order they came.
  std::vector<nlohmann::json> all(std::string_view t) const {
    std::vector<nlohmann::json> found;
    for (const auto& m : messages)
      if (m.value("t", "") == t) found.push_back(m);
    return found;
  }

  std::shared_ptr<vsl_keeper::client::Conn> conn;
  frame_reader::Canvas canvas;
  std::vector<nlohmann::json> messages;
  std::size_t frames = 0;
  std::size_t bad_frames = 0;
  bool closed = false;

 private:
  struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<vsl_keeper::client::Event> events;
  };
  Viewer() = default;

  template <class Done>
  bool pump(Done done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(inbox_->mu);
      if (!inbox_->cv.wait_until(lock, end, [&] { return !inbox_->events.empty(); })) return done();
      auto e = std::move(inbox_->events.front());
      inbox_->events.pop_front();
      lock.unlock();
      take(std::move(e));
    }
    return true;
  }

  void take(vsl_keeper::client::Event e) {
    if (auto* f = std::get_if<vsl_keeper::client::Frame>(&e)) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(f->bytes.data()), f->bytes.size());
      auto frame = frame_reader::read(bytes);
      if (!frame) {
        ++bad_frames;
        return;
      }
      ++frames;
      canvas.apply(*frame);
      if (!closed) (void)conn->send({{"t", "ack"}, {"seq", frame->seq}});
    } else if (auto* j = std::get_if<vsl_keeper::client::Json>(&e)) {
      messages.push_back(std::move(j->message));
    } else {
      closed = true;
    }
  }

  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

}  // namespace keeper_host_test
