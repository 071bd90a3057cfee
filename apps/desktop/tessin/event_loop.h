#pragma once
// The event loop: it runs the whole application on the main thread for the
// life of the process, hands every native and user event to one closure, and
// gives out proxies through which any thread queues a user event and wakes
// the loop. User events sent before `run` arrive after launch.
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/appkit/application.h"
#include "platform/appkit/run_loop.h"
#include "tessin/control_flow.h"
#include "tessin/event.h"
#include "tessin/fatal.h"
#include "tessin/platform_impl/app_delegate.h"
#include "tessin/platform_impl/app_state.h"

namespace tessin::event_loop {

namespace detail {
// The user-event queue: unbounded, many producers, one consumer.
template <class T>
struct Channel {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
};

// Makes the application a TessinApp and gives it a delegate; main thread.
std::unique_ptr<platform_impl::platform::app_delegate::AppDelegate> install_application(
    const std::weak_ptr<platform_impl::platform::event_loop::PanicInfo>& panic_info);
}  // namespace detail

template <class T>
struct EventLoopClosed {
  T value;
};

// The sending and the receiving end of the user-event queue.
template <class T>
class EventLoopWindowTarget {
 public:
  EventLoopWindowTarget()
      : channel_(std::make_shared<detail::Channel<T>>()),
        receiver_(std::make_shared<Receiver>(channel_)) {}

  std::optional<T> try_recv() {
    std::lock_guard lock(channel_->mutex);
    if (channel_->items.empty()) return std::nullopt;
    T v = std::move(channel_->items.front());
    channel_->items.pop_front();
    return v;
  }
  std::shared_ptr<detail::Channel<T>> sender() const { return channel_; }

  // Shows or hides the Dock icon at run time.
  void set_dock_visibility(bool visible) {
    auto* d = dynamic_cast<platform_impl::platform::app_delegate::AppDelegate*>(
        appkit::Application::shared().delegate());
    if (d) platform_impl::platform::dock::set_dock_visibility(*d, visible);
  }

 private:
  // The receiving end: when the last target holding it goes, sends fail.
  struct Receiver {
    explicit Receiver(std::shared_ptr<detail::Channel<T>> c) : channel(std::move(c)) {}
    ~Receiver() {
      std::lock_guard lock(channel->mutex);
      channel->receiver_alive = false;
      channel->items.clear();
    }
    std::shared_ptr<detail::Channel<T>> channel;
  };
  std::shared_ptr<detail::Channel<T>> channel_;
  std::shared_ptr<Receiver> receiver_;
};

template <class T>
class Proxy {
 public:
  explicit Proxy(std::shared_ptr<detail::Channel<T>> sender)
      : sender_(std::move(sender)), source_(std::make_shared<appkit::RunLoopSource>([] {})) {
    appkit::wake_up();
  }
  // A clone has a source of its own.
  Proxy(const Proxy& o) : Proxy(o.sender_) {}
  Proxy& operator=(const Proxy& o) {
    if (this != &o) *this = Proxy(o);
    return *this;
  }
  Proxy(Proxy&&) noexcept = default;
  Proxy& operator=(Proxy&&) noexcept = default;

  // Any thread. The event arrives at the end of the loop's next turn.
  std::expected<void, EventLoopClosed<T>> send_event(T value) {
    {
      std::lock_guard lock(sender_->mutex);
      if (!sender_->receiver_alive) return std::unexpected(EventLoopClosed<T>{std::move(value)});
      sender_->items.push_back(std::move(value));
    }
    source_->signal();
    appkit::wake_up();
    return {};
  }

 private:
  std::shared_ptr<detail::Channel<T>> sender_;
  std::shared_ptr<appkit::RunLoopSource> source_;
};

template <class T>
using Callback = std::function<void(event::Event<T>, EventLoopWindowTarget<T>&, ControlFlow&)>;

template <class T>
struct CallbackCell {
  Callback<T> callback;
  bool borrowed = false;
};

// Hands the app state's deliveries to the application's closure.
template <class T>
class EventLoopHandler : public platform_impl::platform::app_state::EventHandler {
 public:
  EventLoopHandler(std::weak_ptr<CallbackCell<T>> callback, EventLoopWindowTarget<T> window_target)
      : callback_(std::move(callback)), window_target_(std::move(window_target)) {}

  std::string debug() const override { return "EventLoopHandler { window_target: \"...\" }"; }

  void handle_nonuser_event(event::NativeEvent e, ControlFlow& control_flow) override {
    with_callback([&](Callback<T>& cb) { call(cb, event::retype<T>(std::move(e)), control_flow); });
  }

  void handle_user_events(ControlFlow& control_flow) override {
    with_callback([&](Callback<T>& cb) {
      while (auto v = window_target_.try_recv())
        call(cb, event::UserEvent<T>{std::move(*v)}, control_flow);
    });
  }

 private:
  template <class F>
  void with_callback(F&& f) {
    auto cell = callback_.lock();
    if (!cell)
      fatal(
          "Tried to dispatch an event, but the event loop that owned the event handler callback "
          "seems to be destroyed");
    if (cell->borrowed) fatal("already borrowed: BorrowMutError");
    cell->borrowed = true;
    struct Release {
      CallbackCell<T>* c;
      ~Release() { c->borrowed = false; }
    } release{cell.get()};
    f(cell->callback);
  }

  void call(Callback<T>& cb, event::Event<T> e, ControlFlow& control_flow) {
    // Once the loop is exiting the closure gets a copy, so the exit stays.
    if (control_flow.is_exit()) {
      ControlFlow copy = control_flow;
      cb(std::move(e), window_target_, copy);
    } else {
      cb(std::move(e), window_target_, control_flow);
    }
  }

  std::weak_ptr<CallbackCell<T>> callback_;
  EventLoopWindowTarget<T> window_target_;
};

template <class T>
class EventLoop {
 public:
  // Main thread only.
  EventLoop() : panic_info_(std::make_shared<platform_impl::platform::event_loop::PanicInfo>()) {
    delegate_ = detail::install_application(panic_info_);
  }
  ~EventLoop() {
    auto& app = appkit::Application::shared();
    if (app.delegate() == delegate_.get()) app.set_delegate(nullptr);
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Proxy<T> create_proxy() { return Proxy<T>(window_target_.sender()); }
  EventLoopWindowTarget<T>& window_target() { return window_target_; }
  platform_impl::platform::app_delegate::AppDelegate& delegate() { return *delegate_; }

  // Runs the application until the closure asks to exit, then flushes the
  // output and ends the process with the exit code, without static
  // destructors. Never returns.
  [[noreturn]] void run(Callback<T> callback) {
    callback_ = std::make_shared<CallbackCell<T>>();
    callback_->callback = std::move(callback);
    if (!appkit::is_main_thread()) fatal("the event loop can only run on the main thread");
    auto& app = appkit::Application::shared();
    install_handler();
    app.run();
    if (auto failure = panic_info_->take()) {
      callback_.reset();
      std::rethrow_exception(failure);
    }
    std::int32_t code = platform_impl::platform::app_state::AppState::exit();
    callback_.reset();
    // Other threads may still run: static destructors must not pull their
    // state away under them, so the process ends without running those.
    std::fflush(nullptr);
    std::quick_exit(code);
  }

  // Installs the closure without running (tests drive the loop turn by turn).
  void install_for_tests(Callback<T> callback) {
    callback_ = std::make_shared<CallbackCell<T>>();
    callback_->callback = std::move(callback);
    install_handler();
  }

 private:
  void install_handler() {
    platform_impl::platform::app_state::AppState::set_callback(
        std::make_unique<EventLoopHandler<T>>(std::weak_ptr<CallbackCell<T>>(callback_),
                                              window_target_));
  }

  std::shared_ptr<platform_impl::platform::event_loop::PanicInfo> panic_info_;
  std::unique_ptr<platform_impl::platform::app_delegate::AppDelegate> delegate_;
  EventLoopWindowTarget<T> window_target_;
  std::shared_ptr<CallbackCell<T>> callback_;
};

}  // namespace tessin::event_loop
