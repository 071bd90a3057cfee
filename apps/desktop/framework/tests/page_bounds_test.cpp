// What one page may cost the app: the length of one message, the calls it has
// waiting and the listeners it holds, each refused past its bound with an
// error to the page and one line of the log a page load.
#include <fmt/format.h>

#include "app_fixture.h"
#include "vorl/webview.h"

namespace framework_test {
namespace {

class PageBounds : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.log = [this](const std::string& line) { logged_.push_back(line); };
  }
  std::size_t logged(const std::string& start) const {
    return std::count_if(logged_.begin(), logged_.end(),
                         [&](const auto& l) { return l.starts_with(start); });
  }
  std::vector<std::string> logged_;
};

// A message of exactly the bound is read; one unit past it, one whose
// characters take two bytes each and so pass the bound in bytes only, and
// one far past it are refused unread, each with the error, and logged once.
TEST_F(PageBounds, AMessagePastTheBoundIsRefusedUnread) {
  open_main();
  // Sends a greeting whose whole message is `n` UTF-16 code units long, its
  // name filled with `unit`; notes "<tag> ok <name's length>" or the error.
  eval("main",
       "window.sized = (tag, n, unit) => { const fw = window.__FRAMEWORK__; let err = 0;"
       "const ok = fw.transformCallback((v) => { fw.unregisterCallback(err); note(tag + ' ok ' + "
       "v.hello.length); }, true);"
       "err = fw.transformCallback((e) => { fw.unregisterCallback(ok); note(tag + ' err ' + e); }, "
       "true);"
       "const head = JSON.stringify({callback: ok, error: err, cmd: 'greet', payload: {name: "
       "''}}).length;"
       "window.ipc.postMessage(JSON.stringify({callback: ok, error: err, cmd: 'greet', payload: "
       "{name: unit.repeat(n - head)}})); }; 0");
  const std::size_t most = vorl::max_script_message();
  ASSERT_GT(most, 1000u);
  auto refusal = [&](std::size_t length) {
    return fmt::format(
        "err The page's message is too large for the app: {} bytes, of which it reads at most {}.",
        length, most);
  };
  eval("main", fmt::format("sized('at', {}, 'x'); 0", most));
  EXPECT_TRUE(pump_until(
      [&] {
        for (const auto& line : seen("main"))
          if (line.starts_with("at ok ")) return true;
        return false;
      },
      60s));
  eval("main", fmt::format("sized('past', {}, 'x'); 0", most + 1));
  EXPECT_TRUE(saw("main", "past " + refusal(most + 1)));
  // In code units the bound holds, in bytes it does not.
  eval("main", fmt::format("sized('wide', {}, '\\u00e9'); 0", most / 2 + 100));
  EXPECT_TRUE(pump_until([&] {
    for (const auto& line : seen("main"))
      if (line.starts_with("wide err The page's message is too large for the app: ")) return true;
    return false;
  }));
  eval("main", fmt::format("sized('far', {}, 'x'); 0", 8 * most));
  EXPECT_TRUE(pump_until(
      [&] {
        auto s = seen("main");
        return std::find(s.begin(), s.end(), "far " + refusal(8 * most)) != s.end();
      },
      60s));
  EXPECT_EQ(calls_, std::vector<std::string>{"greet@main"});
  EXPECT_EQ(logged("bridge: main: a message of " + std::to_string(most + 1) +
                   " bytes was refused, over the " + std::to_string(most) + " the app reads"),
            1u);
  EXPECT_EQ(logged("bridge: main: a message of"), 1u) << "a page load logs its first refusal only";
}

// A page may have a bounded number of calls waiting for their answers; past
// it a call is refused at once, and a slot frees as soon as a call is
// answered or dropped. Another page load starts from none.
TEST_F(PageBounds, APagesWaitingCallsAreBounded) {
  open_main();
  const auto most = framework::kMaxWaitingCalls;
  eval("main", fmt::format("for (let i = 0; i < {}; ++i) call('unanswered'); 0", most));
  ASSERT_TRUE(pump_until([&] { return held_.size() == most; }));
  eval("main", "call('unanswered'); 0");
  EXPECT_TRUE(
      saw("main", fmt::format("err unanswered This page already has {} calls waiting for the app; "
                              "this one was refused.",
                              most)));
  EXPECT_EQ(held_.size(), most);
  // One answered, one dropped unanswered: two slots.
  held_.front().resolve(nullptr);
  held_.erase(held_.begin(), held_.begin() + 2);
  eval("main", "call('unanswered'); call('unanswered'); call('unanswered'); 0");
  EXPECT_TRUE(pump_until([&] { return held_.size() == most; }));
  EXPECT_TRUE(pump_until([&] {
    auto s = seen("main");
    return std::count_if(s.begin(), s.end(),
                         [](const auto& l) { return l.starts_with("err unanswered"); }) == 2;
  }));
  EXPECT_EQ(logged("bridge: main: a call of unanswered was refused: its page has " +
                   std::to_string(most) + " calls waiting"),
            1u);
  // A new page load starts afresh.
  const int loads = loads_["main"];
  eval("main", "location.reload(); 0");
  ASSERT_TRUE(pump_until([&] { return loads_["main"] > loads; }));
  eval("main", "call('greet', {name: 'again'}); 0");
  EXPECT_TRUE(saw("main", "ok greet {\"hello\":\"again\"}"));
}

// A page may hold a bounded number of event listeners; past it a listener is
// refused, one given up makes room for another, and an event reaches them
// all, a listener that throws included.
TEST_F(PageBounds, APagesListenersAreBounded) {
  open_main();
  const auto most = framework::kMaxListeners;
  eval("main",
       fmt::format(
           "window.ids = []; for (let i = 0; i < {}; ++i) window.__FRAMEWORK__.invoke("
           "'plugin:event|listen', {{event: 'many', target: {{kind: 'Any'}}, handler: "
           "window.__FRAMEWORK__.transformCallback(() => {{ window.heard = (window.heard "
           "|| 0) + 1; if (window.heard === 1) throw new Error('the first one throws'); }})}})"
           ".then((id) => window.ids.push(id)); 0",
           most));
  ASSERT_TRUE(
      pump_until([&] { return eval("main", "window.ids.length") == std::to_string(most); }));
  eval("main", "listen('one more'); 0");
  EXPECT_TRUE(
      saw("main", fmt::format("err plugin:event|listen This page already has {} listeners; the app "
                              "takes no more.",
                              most)));
  app_->emit("many", 1);
  EXPECT_TRUE(pump_until([&] { return eval("main", "window.heard") == std::to_string(most); }));
  eval("main",
       "window.__FRAMEWORK__.invoke('plugin:event|unlisten', {event: 'many', eventId: "
       "window.ids[0]})"
       ".then(() => listen('after')); 0");
  EXPECT_TRUE(pump_until([&] {
    for (const auto& line : seen("main"))
      if (line.starts_with("ok plugin:event|listen ")) return true;
    return false;
  }));
  app_->emit("after", 2);
  EXPECT_TRUE(saw("main", "event after 2"));
  EXPECT_EQ(logged("bridge: main: a listener was refused: its page has " + std::to_string(most)),
            1u);
}

}  // namespace
}  // namespace framework_test
