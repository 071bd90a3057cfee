// A real terminal page in a real web view labelled "drawer-term" in the
// window "main" attaches to kept shells through the framework, under the
// app's own grants: the frames reach its frames channel byte for byte and
// the host's messages its msgs channel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/app.h"
#include "grants/grants.h"
#include "main/invoke_handler.h"
#include "platform/appkit/run_loop.h"
#include "support.h"

// Its own namespace: the fixture Page is not the Page of support.h, which
// the files compiled beside this one see through their using-directive.
namespace kept_page_test {
namespace {

using namespace kept_test;

// Serves the page and its script from memory. The script is a file of its own because the policy
// set in SetUp, default-src 'self', blocks inline scripts. For other keys there is no asset.
class PageFiles : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/term.html")
      return R"(<!doctype html><html><head><script src="./term.js"></script></head></html>)";
    if (key == "/term.js") return kScript;
    return std::nullopt;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  // Answers land in `seen`; frames are kept as hex, messages as given.
  static constexpr const char* kScript = R"JS(
window.seen = [];
window.frames_hex = [];
const fw = window.__FRAMEWORK__;
const note = (x) => window.seen.push(x);
const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');
window.call = (cmd, args) => fw.invoke(cmd, args).then((v) => note('ok ' + cmd + ' ' + JSON.stringify(v)), (e) => note('err ' + cmd + ' ' + e));
window.attach = (id) => call('kept_attach', {id,
  frames: '__CHANNEL__:' + fw.transformCallback((m) => { if (m.message !== undefined) window.frames_hex.push(hex(m.message)); }),
  msgs: '__CHANNEL__:' + fw.transformCallback((m) => { if (m.message !== undefined) note('msg ' + m.message); })});
note('ready');
)JS";
  framework::assets::CspHashes hashes_;
};

class Page : public KeptTest {
 protected:
  // Without a display the suite fails here, once, with a clear reason, before a web view is
  // created.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    KeptTest::SetUp();
    // The app is put under management before the framework is built, because the page may call a
    // command as soon as it loads and the handler looks into managed_.
    managed_->manage(app);
    framework::Context context;
    context.manifests = grants::manifests();
    auto resolved = grants::resolved();
    ASSERT_TRUE(resolved) << resolved.error();
    context.resolved = *resolved;
    context.assets = std::make_shared<PageFiles>();
    context.csp = "default-src 'self'";
    // The handler holds this fixture's address, and calls go through the same dispatcher as the
    // app's own. TearDown therefore releases fw_ while the fixture is still alive.
    auto built = framework::App::build(std::move(context), [this](const framework::Invoke& call) {
      return desktop_main::invoke_handler(dispatcher, managed_, call);
    });
    ASSERT_TRUE(built) << built.error();
    fw_ = *built;
    fw_->attach_for_tests();
    ASSERT_TRUE(fw_->create_window({.label = "main", .title = "Ombrel"},
                                   {.label = "drawer-term", .url = framework::App::page_url("term.html")}));
    // The script notes "ready" in its last line, so once it is seen, call and attach are defined
    // and a test can use them.
    ASSERT_TRUE(saw("ready"));
  }
  void TearDown() override {
    KeptTest::TearDown();
    fw_.reset();
  }

  // The web view's answers arrive through the run loop, so a wait has to turn the loop; just
  // sleeping would keep them from coming. The condition is checked once more at the end, so an
  // answer in the last turn still counts.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  // The view hands back the result as JSON, and that result is itself the text made by
  // JSON.stringify, hence two parses. An unanswered or unreadable try is repeated, up to 40 times
  // of 500 ms, and then null is returned. The expression may run more than once, so it must change
  // nothing in the page.
  json eval(const std::string& expr) {
    for (int tries = 0; tries < 40; ++tries) {
      // Shared with the callback, because an answer can come after its try was given up. It then
      // writes into its own holder and not into a variable that is gone.
      auto out = std::make_shared<std::optional<std::string>>();
      EXPECT_TRUE(fw_->webview("drawer-term")->eval("JSON.stringify(" + expr + ")",
                                                     [out](std::string j) { *out = j; }));
      if (!pump_until([&] { return out->has_value(); }, 500ms)) continue;
      auto outer = json::parse(**out, nullptr, false);
      if (outer.is_string()) outer = json::parse(outer.get<std::string>(), nullptr, false);
      if (!outer.is_discarded()) return outer;
    }
    return nullptr;
  }
  // Searches the whole list each time, so a line noted before the call is found too. A null from
  // eval has no elements and simply leads to another try.
  bool saw(const std::string& line) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      auto s = eval("window.seen || []");
      for (const auto& l : s)
        if (l == line) return true;
    }
    ADD_FAILURE() << "never saw: " << line << " in " << eval("window.seen || []");
    return false;
  }
  bool saw_prefix(const std::string& prefix) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& l : eval("window.seen || []"))
        if (l.is_string() && l.get<std::string>().starts_with(prefix)) return true;
    }
    ADD_FAILURE() << "never saw the start: " << prefix << " in " << eval("window.seen || []");
    return false;
  }
  // The trailing 0 gives the script a plain number as its result instead of the promise that call
  // returns. The wait covers only the running of the script; a command's answer lands in seen
  // later and is awaited with saw.
  void run(const std::string& script) {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(fw_->webview("drawer-term")->eval(script + "; 0", [done](std::string) { *done = true; }));
    ASSERT_TRUE(pump_until([&] { return *done; }, 10s));
  }

  std::shared_ptr<desktop_main::Managed> managed_ = std::make_shared<desktop_main::Managed>();
  std::shared_ptr<framework::App> fw_;
};

TEST_F(Page, FramesArriveByteForByteAndTheEndIsGone) {
  RecordingHost host(keeper, 7);
  own(7, "drawer");
  run("attach(7)");
  ASSERT_TRUE(saw("ok kept_attach {\"proto\":1,\"t\":\"hello\"}"));
  std::string frame, frame_hex;
  // Every byte value once, zero and those above 0x7f included, which would be lost or altered if a
  // frame were treated as text on its way.
  for (int i = 0; i < 256; ++i) {
    frame.push_back(static_cast<char>(i));
    frame_hex += fmt::format("{:02x}", i);
  }
  host.frame(frame);
  host.frame("\x1b[2J");
  // This message does not reach the page: the list compared below goes from the bell to the exit
  // with nothing before them.
  host.say({{"t", "clip_ask"}});
  host.say({{"t", "bell"}});
  host.say({{"t", "exit"}, {"code", 3}});
  ASSERT_TRUE(saw("msg {\"code\":3,\"t\":\"exit\"}"));
  // Hanging up comes after the exit was seen, so "gone" is tied to the lost connection and not to
  // the shell's end.
  host.hang_up();
  ASSERT_TRUE(saw("msg {\"t\":\"gone\"}"));
  EXPECT_EQ(eval("window.frames_hex"), json({frame_hex, "1b5b324a"}));
  auto seen = eval("window.seen");
  std::vector<std::string> msgs;
  for (const auto& l : seen)
    if (l.get<std::string>().starts_with("msg ")) msgs.push_back(l);
  EXPECT_EQ(msgs, (std::vector<std::string>{"msg {\"t\":\"bell\"}", "msg {\"code\":3,\"t\":\"exit\"}",
                                            "msg {\"t\":\"gone\"}"}));
}

TEST_F(Page, ARealKeptShellOpenedThroughTheHelperShowsInThePage) {
  run("call('kept_open', {cols: 80, rows: 24})");
  ASSERT_TRUE(saw_prefix("ok kept_open "));
  std::uint32_t id = 0;
  // The prefix is 13 characters long, so the rest of the line is the id. Without such a line id
  // stays 0 and the check below stops the test.
  for (const auto& l : eval("window.seen"))
    if (l.get<std::string>().starts_with("ok kept_open ")) id = std::stoul(l.get<std::string>().substr(13));
  ASSERT_GT(id, 0u);
  run("attach(" + std::to_string(id) + ")");
  ASSERT_TRUE(saw_prefix("ok kept_attach {"));
  // The shell works out 6*7, so "page-42" can come only from its output. The echo of the typed
  // line shows the sum unsolved and does not match.
  run("call('kept_write', {id: " + std::to_string(id) + ", data: 'echo page-$((6*7))\\r'})");
  // "page-42" in the cells of a frame the page received, in hex.
  std::string needle;
  // The text is searched in the form its cells have in a frame, turned into the same two-digit hex
  // as the page's notes. The cast keeps bytes above 0x7f from being read as negative.
  for (char c : cells("page-42")) needle += fmt::format("{:02x}", static_cast<unsigned char>(c));
  auto end = std::chrono::steady_clock::now() + 20s;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < end)
    for (const auto& f : eval("window.frames_hex"))
      found = found || f.get<std::string>().find(needle) != std::string::npos;
  EXPECT_TRUE(found);
  run("call('kept_close', {id: " + std::to_string(id) + "})");
  ASSERT_TRUE(saw("ok kept_close null"));
}

}  // namespace
}  // namespace kept_page_test
