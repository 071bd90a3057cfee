// The event loop runs the process and ends it, so each scenario runs in a
// child process (a death test) and reports what its closure saw on stderr.
#include "tessin/event_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <variant>

namespace {

using tessin::event_loop::ControlFlow;
using tessin::event_loop::EventLoop;
namespace ev = tessin::event;

// The threadsafe style starts the test binary afresh for each child instead of carrying on from a
// fork, so a loop begins in a new process with its own main thread.
class EventLoopDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each report ends in a semicolon, so the patterns can check order and completeness. It goes to
// stderr because that is the stream a death test matches.
void say(const char* text) {
  std::fprintf(stderr, "%s;", text);
}

TEST_F(EventLoopDeath, CreatingOffTheMainThreadFails) {
  EXPECT_DEATH(
      {
        std::thread t([] { EventLoop<int> loop; });
        t.join();
      },
      "On macOS, `EventLoop` must be created on the main thread!");
}

// Joining the thread before run() puts all three events in place before the loop starts, in the
// order 1, 2, 3. The pattern is anchored at both ends, so a lost, repeated or reordered event
// fails it.
TEST_F(EventLoopDeath, EventsSentBeforeRunArriveAfterLaunchInOrderFromEveryProxy) {
  EXPECT_EXIT(
      {
        EventLoop<int> loop;
        auto a = loop.create_proxy();
        auto b = loop.create_proxy();
        auto c = b;  // a clone has a source of its own
        (void)a.send_event(1);
        std::thread([&] {
          (void)b.send_event(2);
          (void)c.send_event(3);
        }).join();
        int seen = 0;
        loop.run([&](ev::Event<int> e, auto&, ControlFlow& cf) {
          // The variant is tested before std::get, which would throw for an event of another kind.
          if (std::holds_alternative<ev::NewEvents>(e) &&
              std::holds_alternative<ev::cause::Init>(std::get<ev::NewEvents>(e).cause))
            say("init");
          if (auto* u = std::get_if<ev::UserEvent<int>>(&e)) {
            std::fprintf(stderr, "user%d;", u->value);
            // Counts arrivals instead of looking for the value 3, so the loop runs until three
            // events have come, whatever their order.
            if (++seen == 3) cf = ControlFlow::exit_with_code(0);
          }
          if (std::holds_alternative<ev::LoopDestroyed>(e)) say("destroyed");
        });
      },
      ::testing::ExitedWithCode(0), "^init;user1;user2;user3;destroyed;$");
}

// The first event asks for exit code 3 and each later one tries to go back to polling. Event 2
// sees exit3 and sets poll; event 3 sees exit3 again, so the poll did not stick. The pattern is
// open at its front, but after user5 it allows a single "cleared", so the cycle is finished and no
// other follows.
TEST_F(EventLoopDeath, ExitWithCodeCannotBeUndoneAndLaterEventsStillArrive) {
  EXPECT_EXIT(
      {
        EventLoop<int> loop;
        auto p = loop.create_proxy();
        for (int i = 1; i <= 5; i++) (void)p.send_event(i);
        loop.run([&](ev::Event<int> e, auto&, ControlFlow& cf) {
          if (auto* u = std::get_if<ev::UserEvent<int>>(&e)) {
            if (u->value == 1) {
              cf = ControlFlow::exit_with_code(3);
            } else {
              std::fprintf(stderr, "user%d:%s;", u->value,
                           cf == ControlFlow::exit_with_code(3) ? "exit3" : "other");
              cf = ControlFlow::poll();
            }
          }
          if (std::holds_alternative<ev::MainEventsCleared>(e)) say("cleared");
        });
      },
      ::testing::ExitedWithCode(3), "user2:exit3;user3:exit3;user4:exit3;user5:exit3;cleared;$");
}

TEST_F(EventLoopDeath, SendingFromAThreadWakesAWaitingLoop) {
  EXPECT_EXIT(
      {
        EventLoop<int> loop;
        auto p = loop.create_proxy();
        std::thread sender;
        loop.run([&](ev::Event<int> e, auto&, ControlFlow& cf) {
          if (std::holds_alternative<ev::NewEvents>(e) &&
              std::holds_alternative<ev::cause::Init>(std::get<ev::NewEvents>(e).cause)) {
            cf = ControlFlow::wait();
            // The proxy is captured by copy, so the thread owns the one it uses; `mutable` lets it
            // call a non-const member on that copy.
            sender = std::thread([p]() mutable {
              // Gives the loop time to fall asleep, so that the send has a waiting loop to wake.
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              (void)p.send_event(7);
            });
            // The process exits from within run(), so nothing could join the thread later, and
            // joining here would block the loop that is meant to wait.
            sender.detach();
          }
          if (auto* n = std::get_if<ev::NewEvents>(&e);
              n && std::holds_alternative<ev::cause::WaitCancelled>(n->cause))
            say("woken");
          if (auto* u = std::get_if<ev::UserEvent<int>>(&e)) {
            std::fprintf(stderr, "user%d;", u->value);
            cf = ControlFlow::exit_with_code(0);
          }
        });
      },
      ::testing::ExitedWithCode(0), "woken;user7;$");
}

// The closure throws on the first of two queued events. Neither user2 nor "destroyed" may appear,
// and the exception must reach the catch around run() with its type and message intact.
TEST_F(EventLoopDeath, AFailureInTheClosureStopsTheLoopAndLeavesRunAsTheSameFailure) {
  EXPECT_EXIT(
      {
        EventLoop<int> loop;
        auto p = loop.create_proxy();
        (void)p.send_event(1);
        (void)p.send_event(2);
        try {
          loop.run([&](ev::Event<int> e, auto&, ControlFlow&) {
            if (auto* u = std::get_if<ev::UserEvent<int>>(&e)) {
              std::fprintf(stderr, "user%d;", u->value);
              throw std::runtime_error("closure failed " + std::to_string(u->value));
            }
            if (std::holds_alternative<ev::LoopDestroyed>(e)) say("destroyed");
          });
        } catch (const std::runtime_error& failure) {
          std::fprintf(stderr, "caught %s", failure.what());
          // A status of its own shows that control came back out of run(), as opposed to the loop
          // ending the process itself.
          std::exit(7);
        }
      },
      ::testing::ExitedWithCode(7), "^user1;caught closure failed 1$");
}

// The closure stops the application without touching the control flow. The empty pattern accepts
// any output, so the exit status alone decides.
TEST_F(EventLoopDeath, ALoopStoppedWithoutAnExitCodeEndsWithStatusZero) {
  EXPECT_EXIT(
      {
        EventLoop<int> loop;
        loop.run([&](ev::Event<int> e, auto&, ControlFlow&) {
          if (std::holds_alternative<ev::MainEventsCleared>(e))
            appkit::Application::shared().stop();
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// Needs no child process, because no loop is run. The target owns the receiving end and dies with
// the inner block, while the proxy lives on outside it: "kept" is accepted, and "back" is returned
// inside the error so the caller does not lose it.
TEST(EventLoopProxy, ASendAfterTheReceivingEndIsGoneGivesTheEventBack) {
  // Optional, so that it can be declared outside the block and filled inside it.
  std::optional<tessin::event_loop::Proxy<std::string>> proxy;
  {
    tessin::event_loop::EventLoopWindowTarget<std::string> target;
    proxy.emplace(target.sender());
    ASSERT_TRUE(proxy->send_event("kept").has_value());
  }
  auto r = proxy->send_event("back");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, "back");
}

}  // namespace
