#pragma once
// One page-command call as the dispatcher sees it, whatever carries it: the
// calling web view, the payload of named arguments, the managed app state
// record, the page's channels and the one-shot answer. The framework adapts
// its own call record to this; tests use their own.
//
// The dispatch module owns this call, the command table, argument reading,
// the wrappers and the dispatcher: plain C++ over JSON with no GTK, so that
// grants and its tests need none.
// Tier: foundation — uses only other foundation modules.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace app {
class App;  // the app state record, owned by the app module
}

namespace desktop_main {

// The calling web view: bodies read its labels and the page's address.
struct Caller {
  std::string window;   // label of the window that holds the web view
  std::string webview;  // the web view's own label
  std::string url;      // the calling page's address
};

// Messages from the app to one page callback, in order, delivered only to the
// web view that made the channel. Copies share the channel. Bytes wait in a
// bounded queue until the page takes them: `send_bytes` answers false, and
// drops the bytes, while the page is not keeping up (or is gone).
class Channel {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void send(const nlohmann::json& message) = 0;
    virtual bool send_bytes(std::string_view bytes) = 0;
    virtual void close() = 0;
  };

  Channel(std::uint32_t id, std::shared_ptr<Sink> sink) : id_(id), sink_(std::move(sink)) {}
  std::uint32_t id() const { return id_; }
  void send(const nlohmann::json& message) const { sink_->send(message); }
  bool send_bytes(std::string_view bytes) const { return sink_->send_bytes(bytes); }
  void close() const { sink_->close(); }

 private:
  std::uint32_t id_;
  std::shared_ptr<Sink> sink_;
};

class Call {
 public:
  virtual ~Call() = default;
  virtual std::string_view command() const = 0;
  // The JSON object of named arguments; null when the call carries raw bytes.
  virtual const nlohmann::json* payload() const = 0;
  virtual Caller caller() const = 0;
  // The managed app state record; null while none is managed.
  virtual std::shared_ptr<app::App> app_state() const = 0;
  // The page's channel `id`, passed as argument `key`, bound to the calling
  // web view; none when the carrier cannot make it.
  virtual std::optional<Channel> channel(std::string_view key, std::uint32_t id) const = 0;
  // Called exactly once, by Reply, from any thread: `answer`, or for an
  // answer whose text is sent as written, `answer_text`. A carrier that keeps
  // JSON values takes that text as its value.
  virtual void answer(bool ok, nlohmann::json value) = 0;
  virtual void answer_text(base::JsonText text) {
    answer(true, nlohmann::json::parse(text.text()));
  }
};

// The one answer a call gets. It owns the call until it answers, and answers
// an error when it is dropped unanswered (a task that never ran, a body that
// kept it and let go), so no page waits forever.
class Reply {
 public:
  explicit Reply(std::unique_ptr<Call> call) : call_(std::move(call)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  bool answered() const { return !call_; }
  Call& call() const { return *call_; }
  void resolve(nlohmann::json value);
  void resolve_text(base::JsonText text);
  void reject(std::string error);

 private:
  void drop();
  std::unique_ptr<Call> call_;
};

}  // namespace desktop_main
