// Page commands, events and channels between real pages and the app.
#include "app_fixture.h"

#include <algorithm>
#include <thread>

#include "framework/message/call_message.h"
#include "framework/detail/pipes.h"

namespace framework_test {
namespace {

TEST_F(AppTest, PageCallsCommandsAndGetsAnswersOrErrors) {
  open_main();
  EXPECT_EQ(app_->window("main")->title().value_or(""), "Main");
  eval("main",
       "call('greet', {name: 'Ann'}); call('fail'); call('secret_thing'); call('unanswered');"
       "call('plugin:window|close', {label: 'main'}); call('plugin:event|emit', {event: 'x'});"
       "call('plugin:window|title', {label: 'main'}); call('plugin:window|title', {label: "
       "'other'}); 0");
  EXPECT_TRUE(saw("main", "ok greet {\"hello\":\"Ann\"}"));
  EXPECT_TRUE(saw("main", "err fail That did not work."));
  EXPECT_TRUE(saw("main", "err secret_thing Command secret_thing not allowed by ACL"));
  EXPECT_TRUE(
      saw("main", "err plugin:window|close Command plugin:window|close not allowed by ACL"));
  EXPECT_TRUE(saw("main", "err plugin:event|emit Command plugin:event|emit not allowed by ACL"));
  EXPECT_TRUE(saw("main", "ok plugin:window|title \"Main\""));
  EXPECT_TRUE(saw("main", "err plugin:window|title Window other not found"));
  // Refused calls never reached the dispatcher.
  EXPECT_EQ(calls_, (std::vector<std::string>{"greet@main", "fail@main", "unanswered@main"}));
}

// A call nesting past the limit, in arrays or objects, is refused with the
// argument error before anything copies it; one at the limit is a call. The
// message nests two levels above the argument (the envelope and the payload).
TEST_F(AppTest, CallsNestingPastTheLimitAreRefusedWithAnArgumentError) {
  open_main();
  eval("main",
       "window.nest = (kind, n) => { let v = 1; for (let i = 0; i < n; ++i) v = kind === 'a' ? [v] "
       ": {k: v}; return v; };"
       "window.tagged = (tag, cmd, args) => window.__FRAMEWORK__.invoke(cmd, args).then("
       "(v) => note(tag + ' ok ' + JSON.stringify(v)), (e) => note(tag + ' err ' + e)); 0");
  const int at_limit = framework::call_message::kMaxDepth - 2;
  const std::string too_deep =
      " err invalid args `deep` for command `greet`: the message nests deeper than 128 levels.";
  struct Case {
    const char* kind;
    int depth;
    bool taken;
  } cases[] = {
      {"a", at_limit - 1, true}, {"a", at_limit, true}, {"a", at_limit + 1, false},
      {"a", 10000, false},       {"o", at_limit, true}, {"o", at_limit + 1, false},
      {"o", 10000, false},
  };
  for (const auto& c : cases) {
    std::string tag = c.kind + std::to_string(c.depth);
    eval("main", "tagged('" + tag + "', 'greet', {name: '" + tag + "', deep: nest('" + c.kind +
                     "', " + std::to_string(c.depth) + ")}); 0");
    EXPECT_TRUE(saw("main", c.taken ? tag + " ok {\"hello\":\"" + tag + "\"}" : tag + too_deep))
        << tag;
  }
  // The grant is checked first, as for any call.
  eval("main", "tagged('secret', 'secret_thing', {deep: nest('o', 10000)}); 0");
  EXPECT_TRUE(saw("main", "secret err Command secret_thing not allowed by ACL"));
  std::vector<std::string> greeted(3, "greet@main");
  EXPECT_EQ(calls_, greeted);
}

// A string the app cannot read (a lone surrogate) still gets an answer: the
// argument error for its argument, or the reading's error when the command's
// name is what cannot be read.
TEST_F(AppTest, CallsThatCannotBeReadAreAnswered) {
  open_main();
  eval("main",
       "window.tagged = (tag, cmd, args) => window.__FRAMEWORK__.invoke(cmd, args).then("
       "(v) => note(tag + ' ok ' + JSON.stringify(v)), (e) => note(tag + ' err ' + e));"
       "tagged('arg', 'greet', {name: 'a\\ud800b'}); tagged('name', 'gr\\udc00eet', {});"
       "tagged('fine', 'greet', {name: 'a\\ud83d\\ude00b'}); 0");
  auto answered = [&](const std::string& prefix) {
    return pump_until([&] {
      for (const auto& line : seen("main"))
        if (line.starts_with(prefix)) return true;
      return false;
    });
  };
  EXPECT_TRUE(
      answered("arg err invalid args `name` for command `greet`: the message is not valid JSON: "));
  EXPECT_TRUE(answered("name err the message is not valid JSON: "));
  EXPECT_TRUE(saw("main", "fine ok {\"hello\":\"a\U0001F600b\"}"));
  EXPECT_EQ(calls_, std::vector<std::string>{"greet@main"});
}

// The app's check sees every allowed call, the framework's own included, and
// one it answers goes no further.
class Checked : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.check = [this](const framework::Invoke& call) {
      checked_.push_back(call.command);
      if (call.command != "plugin:window|title" && call.command != "fail") return false;
      call.reject("Refused by the check");
      return true;
    };
  }
  std::vector<std::string> checked_;
};

TEST_F(Checked, TheChecksAnswerStopsACallOfTheAppOrOfTheFramework) {
  open_main();
  eval("main",
       "call('greet', {name: 'Ann'}); call('fail'); call('secret_thing');"
       "listen('app:ping'); call('plugin:window|title', {label: 'main'}); 0");
  EXPECT_TRUE(saw("main", "ok greet {\"hello\":\"Ann\"}"));
  EXPECT_TRUE(saw("main", "err fail Refused by the check"));
  EXPECT_TRUE(saw("main", "err secret_thing Command secret_thing not allowed by ACL"));
  EXPECT_TRUE(saw("main", "ok plugin:event|listen 1"));
  EXPECT_TRUE(saw("main", "err plugin:window|title Refused by the check"));
  EXPECT_EQ(checked_, (std::vector<std::string>{"greet", "fail", "plugin:event|listen",
                                                "plugin:window|title"}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"greet@main"}));
}

TEST_F(AppTest, PagesAreServedWithThePolicy) {
  open_main();
  // The page's own script ran; its inline script is refused by the policy.
  EXPECT_EQ(eval("main", "String(window.inlineRan)"), "\"undefined\"");
  EXPECT_EQ(
      eval("main", "location.origin === 'null' ? location.href.slice(0, 15) : location.origin"),
      "\"app://localhost\"");
}

TEST_F(AppTest, EventsReachListeningPagesOfTheChosenViews) {
  open_main();
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  // Listener ids count in the order the calls arrive: one page at a time.
  eval("main", "listen('app:ping'); 0");
  ASSERT_TRUE(saw("main", "ok plugin:event|listen 1"));
  eval("side", "listen('app:ping'); 0");
  ASSERT_TRUE(saw("side", "ok plugin:event|listen 2"));
  app_->emit("app:ping", {{"n", 1}});
  EXPECT_TRUE(saw("main", "event app:ping {\"n\":1}"));
  EXPECT_TRUE(saw("side", "event app:ping {\"n\":1}"));
  app_->emit_to("side", "app:ping", 2);
  EXPECT_TRUE(saw("side", "event app:ping 2"));
  app_->emit("app:other", 3);
  pump_until([] { return false; }, 300ms);
  auto main_seen = seen("main");
  EXPECT_EQ(std::count_if(main_seen.begin(), main_seen.end(),
                          [](auto& s) { return s.starts_with("event"); }),
            1);
}

// JSON text, as an answer or an event's payload, reaches the page with its
// keys in the order written; a JSON value's keys arrive sorted.
TEST_F(AppTest, JsonTextReachesThePageAsWritten) {
  open_main();
  eval("main", "listen('app:ping'); call('ordered'); 0");
  ASSERT_TRUE(saw("main", "ok plugin:event|listen 1"));
  const std::string as_written = R"({"zeta":1,"alpha":[true,null],"s":"é\n"})";
  EXPECT_TRUE(saw("main", "ok ordered " + as_written));
  app_->emit_text_to("main", "app:ping", base::JsonText(ordered()));
  EXPECT_TRUE(saw("main", "event app:ping " + as_written));
  app_->emit_to("main", "app:ping", nlohmann::json(ordered()));
  EXPECT_TRUE(saw("main", R"(event app:ping {"alpha":[true,null],"s":"é\n","zeta":1})"));
}

TEST_F(AppTest, ChannelsCarryMessagesToTheViewThatOpenedThemOnly) {
  open_main();
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  // Both pages register their first callback under their own numbers; the
  // side page names the main page's channel number as if it were its own.
  auto main_ref =
      nlohmann::json::parse(eval("main", "window.ref = channel(); window.ref")).get<std::string>();
  eval("side", "call('stream', {on: " + nlohmann::json(main_ref).dump() + "}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 1; }));
  EXPECT_EQ(channels_[0].webview_label(), "side");
  channels_[0].send("for side");
  eval("main", "call('stream', {on: window.ref}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 2; }));
  std::thread([c = channels_[1]]() mutable {
    c.send({{"a", 1}});
    c.send_bytes(std::string("\0\1\2", 3));
  }).join();
  EXPECT_TRUE(saw("main", "chan {\"a\":1} #0"));
  EXPECT_TRUE(saw("main", "chan bytes3 #1"));
  auto main_seen = seen("main");
  EXPECT_EQ(std::count(main_seen.begin(), main_seen.end(), "chan \"for side\" #0"), 0);
  // A channel to a web view that is gone delivers nowhere, even to a new view of that label.
  ASSERT_TRUE(app_->close_webview("side"));
  loads_["side"] = 0;
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  eval("side", "channel(); channel(); 0");
  channels_[0].send("late");
  pump_until([] { return false; }, 300ms);
  auto side_seen = seen("side");
  EXPECT_EQ(std::count_if(side_seen.begin(), side_seen.end(),
                          [](auto& s) { return s.starts_with("chan"); }),
            0);
}

TEST_F(AppTest, BytesArriveInOrderAndAPageThatDoesNotReadIsNoticed) {
  open_main();
  eval("main", "call('stream', {on: frames()}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 1; }));
  auto& frames = channels_[0];
  // Sent without turning the loop, so the page takes nothing meanwhile: the
  // queue fills to its bound and the sender is told.
  std::string frame(45 * 1024, '\0');
  int taken = 0;
  base::Status last;
  for (; taken < 1000; ++taken) {
    frame[0] = static_cast<char>(taken % 256);
    if (last = frames.send_bytes(frame); !last) break;
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "The page is not reading its channel");
  EXPECT_EQ(taken, static_cast<int>(framework::Pipes::kMaxBytes / frame.size()));
  auto got = [&] {
    return nlohmann::json::parse(
        nlohmann::json::parse(eval("main", "JSON.stringify(window.got)")).get<std::string>());
  };
  ASSERT_TRUE(pump_until([&] { return got().size() == std::size_t(taken); }));
  // Once the page has read, sending goes on with the next index: no gap.
  frame[0] = 7;
  ASSERT_TRUE(frames.send_bytes(frame));
  frames.send("text");
  frames.close();
  ASSERT_TRUE(pump_until([&] { return got().size() == std::size_t(taken) + 3; }));
  auto all = got();
  for (int i = 0; i < taken; ++i) ASSERT_EQ(all[i], nlohmann::json({i, 45 * 1024, i % 256})) << i;
  // Text goes its own way; the end mark follows the last bytes.
  std::vector<nlohmann::json> rest(all.begin() + taken, all.end());
  auto at = [&](const nlohmann::json& v) { return std::find(rest.begin(), rest.end(), v) - rest.begin(); };
  EXPECT_LT(at(nlohmann::json({taken, 45 * 1024, 7})), at("end"));
  EXPECT_LT(at(nlohmann::json({taken + 1, "text"})), 3);
  EXPECT_FALSE(frames.send_bytes(frame));  // closed
}

// Small frames that find the page waiting on its pull are pushed, the rest
// pulled: whichever way, each frame arrives once with its bytes, text keeps
// its index, at most a bounded number of pushes are in flight, and the end
// mark comes last.
TEST_F(AppTest, PushedAndPulledFramesArriveOnceAndTheEndMarkLast) {
  open_main();
  // Per frame: its index, a hash of its bytes, whether it came pushed.
  eval("main",
       "window.all = []; const id = window.__FRAMEWORK__.transformCallback((m) => window.all.push("
       "m.end ? 'end' : typeof m.message === 'string' ? [m.index, m.message] : [m.index, "
       "new Uint8Array(m.message).reduce((h, b) => (h * 31 + b) >>> 0, m.message.byteLength), "
       "/^push@/m.test(new Error().stack)])); call('stream', {on: '__CHANNEL__:' + id}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 1; }));
  auto& c = channels_[0];
  auto all = [&] {
    return nlohmann::json::parse(
        nlohmann::json::parse(eval("main", "JSON.stringify(window.all)")).get<std::string>());
  };
  std::vector<nlohmann::json> want;
  std::vector<std::size_t> sizes;
  auto frame = [&](std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t h = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>((i * 7 + want.size()) & 0xff);
      h = h * 31 + static_cast<unsigned char>(bytes[i]);
    }
    ASSERT_TRUE(c.send_bytes(bytes));
    want.push_back({want.size(), h});
    sizes.push_back(size);
  };
  // A slow sender: the page takes each frame and asks for the next.
  auto settle = [&](std::size_t more = 0) {
    ASSERT_TRUE(pump_until([&] { return all().size() == want.size() + more; }));
    pump_until([] { return false; }, 50ms);
  };
  frame(16);  // the first bytes start the pulls
  settle();
  const std::size_t bound = framework::Pipes::kPushBytes;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256}, bound - 1, bound,
                           bound + 1, std::size_t{45 * 1024}}) {
    frame(size);
    settle();
  }
  // A burst, without turning the loop: past the pushes allowed at a time,
  // with text and a large frame among them.
  const std::size_t burst_from = want.size();
  for (int i = 0; i < framework::Pipes::kPushAhead * 3; ++i) {
    frame(i == 10 ? bound * 4 : 64);
    if (i == 5) {
      c.send("text");
      want.push_back({want.size(), "text"});
      sizes.push_back(0);
    }
  }
  const std::size_t burst_end = want.size();
  settle();
  // The end right after a frame that may be pushed.
  frame(32);
  c.close();
  settle(1);

  auto got = all();
  ASSERT_EQ(got.size(), want.size() + 1);
  EXPECT_EQ(got.back(), "end") << got.dump();
  got.erase(got.end() - 1);
  int pushed = 0, burst_pushed = 0;
  for (auto& g : got) {
    if (g.size() != 3) continue;
    auto index = g[0].get<std::size_t>();
    if (g[2].get<bool>()) {
      ++pushed;
      if (index >= burst_from && index < burst_end) ++burst_pushed;
      EXPECT_LE(sizes.at(index), bound) << "frame " << index << " pushed";
    }
    g.erase(2);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_GT(pushed, 0) << "small frames to a waiting page are pushed";
  EXPECT_LE(burst_pushed, framework::Pipes::kPushAhead);
}

}  // namespace
}  // namespace framework_test
