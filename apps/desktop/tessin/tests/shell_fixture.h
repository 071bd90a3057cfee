#pragma once
// One event loop per test process, driven turn by turn: the closure records
// every window event, and tests pump the GLib main context until what they
// wait for has arrived (X round trips take real time under Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/run_loop.h"
#include "tessin/event_loop.h"
#include "tessin/platform_impl/window.h"
#include "tessin/platform_impl/window_delegate.h"

namespace tessin_test {

namespace ev = tessin::event;
using tessin::platform_impl::platform::window::UnownedWindow;
using tessin::platform_impl::platform::window_delegate::WindowDelegate;

struct Recorded {
  ev::WindowId window;
  ev::WindowEventKind event;
};

class Shell : public ::testing::Test {
 public:
  static void SetUpTestSuite();

 protected:
  void SetUp() override {
    events().clear();
    all().clear();
    on_event() = nullptr;
  }
  void TearDown() override { on_event() = nullptr; }
  static std::vector<Recorded>& events();
  // Every event's debug form, and a hook that sees each event first.
  static std::vector<std::string>& all();
  static std::function<void(ev::Event<int>&, tessin::event_loop::ControlFlow&)>& on_event();
  static tessin::event_loop::EventLoop<int>& loop();

  struct Made {
    std::shared_ptr<UnownedWindow> window;
    std::unique_ptr<WindowDelegate> delegate;
    UnownedWindow* operator->() const { return window.get(); }
  };
  static Made make(tessin::window::WindowAttributes a = {},
                   tessin::window::MacWindowAttributes m = {});

  // Runs turns until `done` holds or two seconds pass; returns `done()`.
  static bool pump_until(const std::function<bool()>& done);
  // Runs turns for a short while, for things that must *not* happen.
  static void pump_a_little();
  // Debug forms of the events of one window, in order.
  static std::vector<std::string> names(ev::WindowId id);
  template <class T>
  static std::vector<T> of(ev::WindowId id) {
    std::vector<T> out;
    for (auto& r : events())
      if (r.window == id)
        if (auto* e = std::get_if<T>(&r.event)) out.push_back(*e);
    return out;
  }
};

}  // namespace tessin_test
