// A server's page in a real web view starts a fed session, feeds it an
// espeak-ng recording in pieces through voice_feed, and hears the words back
// as "ombrel:voice" line events: the app's bound bodies, the framework's
// command authority, the run-time grant, the origin check and the event's
// delivery to that page only.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/url.h"
#include "bridge/allow.h"
#include "bridge/checked.h"
#include "dictate/slot.h"
#include "fakes/server/server.h"
#include "framework/app.h"
#include "grants/grants.h"
#include "main/bodies.h"
#include "dispatch/tests/pool.h"
#include "main/invoke_handler.h"
#include "ombrels/tests/temp_app.h"
#include "platform/appkit/run_loop.h"
#include "voice/tests/session_rig.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The page keeps every "ombrel:voice" payload in `window.heard`; `feed`
// starts a fed session at `rate` and sends it each piece in order.
const char* const kScript = R"(
const fw = window.__FRAMEWORK__;
window.heard = [];
window.said = [];
window.listening = fw.invoke('plugin:event|listen', { event: 'ombrel:voice', target: { kind: 'Any' },
  handler: fw.transformCallback((d) => window.heard.push(d.payload)) });
window.feed = async (rate, pieces) => {
  try {
    await window.listening;
    const session = await fw.invoke('voice_feed_start', { rate });
    window.session = session;
    for (const pcm of pieces) window.said.push(await fw.invoke('voice_feed', { session, pcm }));
    window.said.push('fed');
  } catch (e) {
    window.said.push('err ' + e);
  }
};
window.ready = true;
)";

// The script is a separate request, so the server has to serve both /page.html and /page.js for
// the page to work.
const char* const kPage = R"(<!doctype html><html><body><script src="./page.js"></script></body></html>)";

// The encoded-length macro counts the terminating NUL that sodium writes, so the string is made
// one longer and then cut by one. For 6000 bytes that is 8001 and then 8000 characters; empty
// input gives an empty string.
std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Each test gets a fresh framework app, app record, local HTTP server and temporary home. Page
// calls go through the checked handler to the dispatcher, and the test looks into a page only by
// evaluating script in it.
class FedPage : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display as false where gtk_init would end the process, so the
  // suite fails with a readable message.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    // sodium_init answers 1 when the library is already initialised, so only a negative answer is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    server_.serve("/page.html", kPage, 200, "text/html");
    server_.serve("/page.js", kScript, 200, "text/javascript");

    framework::Context context;
    context.manifests = grants::manifests();
    auto resolved = grants::resolved();
    ASSERT_TRUE(resolved) << resolved.error();
    context.resolved = *resolved;
    context.assets = std::make_shared<NoPages>();
    context.csp = "default-src 'self'";
    context.package = {"Ombrel", "1.4.0"};
    // The lambda holds a raw `this` and reads managed_ at each call, so the app record can be put
    // in place after the build. The fixture must outlive the calls.
    auto handle = framework::App::build(std::move(context), bridge::checked([this](const framework::Invoke& call) {
                                          return desktop_main::invoke_handler(dispatcher_, managed_, call);
                                        }));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    // The record comes after the framework app because its facts carry the handle. It is managed,
    // given its origin and granted to the server before a test opens a window.
    app_ = std::make_shared<app::App>(app::Facts{.handle = handle_,
                                                 .home = temp_.root / ".ombrel",
                                                 .data_dir = temp_.root / "data",
                                                 .log_file = temp_.root / "logs" / "ombrel-app.log",
                                                 .version = "1.4.0",
                                                 .build = "1.4.0"},
                                      std::vector<nlohmann::json>{});
    managed_->manage(app_);
    app_->set_origin(server_.origin());
    bridge::allow_server(*app_, server_.origin());

    // The test speech model stands in for the default model.
    const fs::path model = voice_test::model_file();
    // The size is taken from the file itself, and the copy below lands under the same name,
    // "test.gguf", so the entry matches what is on disk.
    dictate::slot(*app_)->models = {voice::Model{"transcribe-2.0-nano", "test.gguf", "", "", fs::file_size(model)}};
    fs::create_directories(temp_.root / "data" / "voice");
    fs::copy_file(model, temp_.root / "data" / "voice" / "test.gguf");
  }
  // Dictation is shut down first, while the windows its sessions belong to still exist. The
  // windows close next, and the record and the handle are let go last.
  void TearDown() override {
    if (app_) dictate::shutdown(*app_);
    for (const auto& label : handle_->window_labels()) (void)handle_->close_window(label);
    managed_->manage(nullptr);
    app_.reset();
    handle_.reset();
  }

  // The app has no bundled pages here: each lookup answers nothing, so what the windows show has
  // to come from the server. The hashes are a member because csp_hashes returns a reference.
  struct NoPages : framework::assets::Assets {
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    const framework::assets::CspHashes& csp_hashes() const override { return hashes; }
    framework::assets::CspHashes hashes;
  };

  // Web view callbacks arrive through this thread's run loop, so waiting has to turn the loop; a
  // sleep would hold them back. The condition is asked once more after the deadline, so one met by
  // the last turn still counts.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  // The value of `expression` in the page of `label`, as JSON.
  nlohmann::json value(const std::string& label, const std::string& expression) {
    // The callback shares ownership of the result, because it may still run after the five-second
    // wait has given up and this frame is gone. A missing window, a refused eval or a timeout
    // gives JSON null, which a polling caller simply sees as "not yet".
    auto out = std::make_shared<std::optional<std::string>>();
    auto view = handle_->webview(label);
    if (!view || !view->eval("JSON.stringify(" + expression + ")", [out](std::string json) { *out = json; }))
      return nullptr;
    if (!pump_until([&] { return out->has_value(); }, 5s)) return nullptr;
    // The script's result is itself JSON text and may arrive quoted as a JSON string, so a string
    // is parsed a second time: "\"true\"" becomes the string "true" and then the boolean true.
    auto outer = nlohmann::json::parse(**out, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer;
  }
  void open(const std::string& label, const std::string& url) {
    framework::WebviewOptions view{
        .label = label, .url = url, .on_page_load = [this, label](framework::PageLoad load, const std::string& at) {
          // Only a committed load changes the origin on record for the window; the other load
          // stages are passed over. An address that does not parse is recorded as "null", the
          // usual text of an opaque origin.
          if (load != framework::PageLoad::Committed) return;
          auto parsed = base::Url::parse(at);
          app_->committed.with([&](auto& map) { map[label] = parsed ? parsed->origin() : "null"; });
        }};
    ASSERT_TRUE(handle_->create_window({.label = label, .title = label}, view));
    // The script sets `ready` in its last statement, so by then `feed` and `heard` exist.
    // Registration of the listener may still be under way, which is why `feed` awaits it.
    ASSERT_TRUE(pump_until([&] { return value(label, "window.ready === true") == true; }, 30s))
        << label << " never loaded " << url;
  }

  // Members are built in this order and destroyed in reverse: the dispatcher needs bodies_ and
  // pool_ before it, and the temporary directory outlasts everything that may use its files.
  ombrels_test::TempApp temp_;
  fakes::Server server_{fakes::Server::Scheme::Http};
  dispatch_test::Pool pool_{2};
  desktop_main::Bodies bodies_ = desktop_main::bodies();
  desktop_main::Dispatcher dispatcher_{bodies_, pool_};
  std::shared_ptr<desktop_main::Managed> managed_ = std::make_shared<desktop_main::Managed>();
  std::shared_ptr<framework::App> handle_;
  std::shared_ptr<app::App> app_;
};

// Both windows show the same address from the same origin, so only the window label can keep the
// events of one from the other.
TEST_F(FedPage, APageFeedsSpokenWordsAndHearsThemAsLines) {
  open("main", server_.origin() + "/page.html");
  open("page-1", server_.origin() + "/page.html");  // a second page of the same server

  // The recording as 16-bit little-endian samples, then a second of silence
  // that ends the utterance, sent in pieces of at most 512000 characters.
  auto wav = voice_test::spoken_wav("red green blue");
  ASSERT_FALSE(wav.samples.empty());
  std::vector<unsigned char> bytes;
  // The upper clamp is one step below 1.0 because 1.0 * 32768 does not fit in 16 bits. So 1.0
  // gives 32767, -1.0 gives -32768, and 0.5 gives 16384, sent as the bytes 00 40.
  auto put = [&](float x) {
    const auto v = static_cast<std::int16_t>(std::clamp(x, -1.0f, 32767.0f / 32768.0f) * 32768.0f);
    bytes.push_back(static_cast<unsigned char>(v & 0xff));
    bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
  };
  for (float x : wav.samples) put(x);
  for (std::uint32_t i = 0; i < wav.rate; ++i) put(0.0f);
  nlohmann::json pieces = nlohmann::json::array();
  // An even size keeps both bytes of a sample in one piece, and a multiple of three encodes
  // without padding, to 8000 characters. The last piece may be shorter.
  const std::size_t piece = 6000;  // bytes: 3000 samples, about 0.14 s
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    pieces.push_back(base64(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at))));

  auto view = handle_->webview("main");
  ASSERT_TRUE(view);
  // The trailing `0` makes the script's value a plain number instead of the promise from `feed`;
  // the outcome is read from `window.said`.
  ASSERT_TRUE(
      view->eval("window.feed(" + std::to_string(wav.rate) + ", " + pieces.dump() + "); 0", [](std::string) {}));
  // 'fed' is pushed only after each piece was answered, and a failure pushes 'err …', so either
  // one ends the wait early. The typeof test is needed because the answers to voice_feed are
  // booleans, which have no startsWith.
  const std::string fed_or_failed =
      "window.said.includes('fed') || window.said.some((s) => typeof s === 'string' && s.startsWith('err'))";
  ASSERT_TRUE(pump_until([&] { return value("main", fed_or_failed) == true; }, 60s)) << value("main", "window.said");
  // Each piece must have been answered with true; a false answer or an error text fails here.
  EXPECT_EQ(value("main", "window.said.every((s) => s === true || s === 'fed')"), true) << value("main", "window.said");

  ASSERT_TRUE(pump_until([&] { return value("main", "window.heard.some((e) => e.kind === 'line')") == true; }, 60s))
      << value("main", "window.heard");
  auto line = value("main", "window.heard.find((e) => e.kind === 'line')");
  const auto session = value("main", "window.session");
  // The event must carry the id that voice_feed_start returned to this page.
  EXPECT_EQ(line["session"], session);
  EXPECT_EQ(line["text"], "red green blue") << line;
  EXPECT_LT(line["startMs"].get<std::uint64_t>(), line["endMs"].get<std::uint64_t>());

  // Only the page that started the session hears it; stopping it ends it.
  EXPECT_EQ(value("page-1", "window.heard.length"), 0);
  ASSERT_TRUE(view->eval("window.__FRAMEWORK__.invoke('voice_stop', { session: window.session }); 0",
                         [](std::string) {}));
  ASSERT_TRUE(pump_until([&] { return value("main", "window.heard.some((e) => e.kind === 'ended')") == true; }, 30s));
  // Checked again because "ended" is one more event that could have reached the other window.
  EXPECT_EQ(value("page-1", "window.heard.length"), 0);
}

}  // namespace
