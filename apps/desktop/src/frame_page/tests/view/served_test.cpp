// The local page server as the app runs it, in the app's own web view: a
// page of a known server frames a sealed shell from it, sandboxed to scripts
// alone, and the shell loads over the certificate pinned at start.
#include <webkit2/webkit2.h>

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embedded/embedded.h"
#include "frame_page/frame_page.h"
#include "gtk_fixture.h"
#include "vorl/trusted.h"
#include "vorl/webview.h"

namespace {

// The framing page: it frames `shell`, hands it `messages` (a script's list
// literal) in order once it loaded and reports every message back through
// the app's channel.
std::string parent_page(const std::string& shell, const std::string& messages) {
  // The sandbox omits allow-same-origin, so the shell has an opaque origin that postMessage cannot
  // name; that is why the target is '*'. The e.source check keeps messages from other windows out
  // of the channel, and JSON.stringify turns each one into the text that got() compares.
  return "<!doctype html><body style='margin:0'><iframe sandbox='allow-scripts' "
         "style='width:640px;height:360px;border:0' src='" + shell + "'></iframe><script>"
         "const f = document.querySelector('iframe');"
         "addEventListener('message', (e) => { if (e.source === f.contentWindow) "
         "window.ipc.postMessage(JSON.stringify(e.data)); });"
         "f.onload = () => { for (const m of " + messages + ") f.contentWindow.postMessage(m, '*'); };"
         "</script></body>";
}

// Both servers and the static members last for the whole suite, while got_ starts empty for each
// test because gtest builds a new fixture object every time. A test stores its page in pages_
// before calling open(), since the handler looks the page up when the request arrives.
class Served : public vorl_test::WindowTest {
 protected:
  static void SetUpTestSuite() {
    WindowTest::SetUpTestSuite();
    // Binding comes before the thread starts, so the port is already known when parent_origin() is
    // first used.
    parent_port_ = parent_.bind_to_any_port("127.0.0.1");
    parent_.Get("/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pages_[req.matches[1]], "text/html");
    });
    // listen_after_bind() blocks until stop(), so it needs a thread of its own.
    serving_ = std::thread([] { parent_.listen_after_bind(); });
    const embedded::Table shells(embedded::sealed());
    frame_page::Setup setup;
    setup.log = [](std::string_view line) {
      // mu_ guards log_ both here and where a test reads it. The line is copied into a string
      // because a view does not own its text.
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
    setup.known_origins = [] { return std::vector<std::string>{parent_origin()}; };
    setup.pin = [](std::string_view host, std::uint16_t port, std::string der) {
      vorl::trusted::trust_local_certificate(host, port, std::move(der));
    };
    setup.frame_page = shells.get(frame_page::kFramePath).value();
    setup.board_page = shells.get(frame_page::kBoardPath).value();
    setup.site_page = shells.get(frame_page::kSitePath).value();
    // Apps started by other tests may hold the fixed ports.
    setup.ports = {0};
    // Port 0 lets the system pick a free port, so tests must ask frame_page::origin() for the
    // address.
    frame_page::start(std::move(setup));
  }
  static void TearDownTestSuite() {
    // stop() makes listen_after_bind() return; without it the join would wait forever.
    parent_.stop();
    serving_.join();
  }
  static std::string parent_origin() { return "http://127.0.0.1:" + std::to_string(parent_port_); }

  std::optional<vorl::WebView> open(const std::string& name) {
    vorl::WebViewBuilder b;
    b.attributes().url = parent_origin() + "/" + name;
    // The handler holds this fixture, so the view must not outlive the test.
    b.attributes().ipc_handler = [this](vorl::Request r) { got_.push_back(r.body); };
    auto view = b.build_as_child(window_);
    EXPECT_TRUE(view);
    if (!view) return std::nullopt;
    return std::move(*view);
  }
  bool got(const std::string& m) { return std::find(got_.begin(), got_.end(), m) != got_.end(); }

  // Saves what the view shows as a PNG under the screenshots folder.
  void snapshot(vorl::WebView& view, const std::string& name) {
    cairo_surface_t* surface = nullptr;
    // The snapshot is asynchronous: the callback writes the result into the local surface while
    // pump_until waits. A failed snapshot leaves it null, so the wait never succeeds.
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view.webview()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer out) {
          *static_cast<cairo_surface_t**>(out) =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        },
        &surface);
    ASSERT_TRUE(pump_until([&] { return surface != nullptr; }));
    const char* folder = std::getenv("OMBREL_SCREENSHOTS");
    const std::filesystem::path dir = folder ? folder : "/tmp/ombrel-screenshots";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
    // The finish call hands the surface to the caller, which must release it.
    cairo_surface_destroy(surface);
  }

  static inline httplib::Server parent_;
  static inline int parent_port_ = 0;
  static inline std::thread serving_;
  static inline std::map<std::string, std::string> pages_;
  static inline std::mutex mu_;
  static inline std::vector<std::string> log_;
  std::vector<std::string> got_;
};

TEST_F(Served, AKnownServersPageFramesTheSealedPieceOverThePinnedCertificate) {
  const auto origin = frame_page::origin();
  ASSERT_TRUE(origin) << ::testing::PrintToString(log_);
  {
    std::lock_guard lock(mu_);
    // The whole list is compared, so any additional log line fails the test too.
    EXPECT_EQ(log_, std::vector<std::string>{"sealed frame: its page is served at " + *origin + "/sealed-frame.html"});
  }
  // The escaped slash keeps the HTML parser from ending the framing page's own script early;
  // JavaScript then reads it as a plain closing tag.
  pages_["piece"] = parent_page(
      *origin + "/sealed-frame.html",
      "[{ombrel: 'piece', html: '<body style=\"margin:0;font:24px sans-serif;background:#235;color:#fff\">"
      "<h1 style=\"margin:0;padding:40px\">A sealed piece</h1><script>ombrel.answer([location.href, "
      "self.origin, typeof RTCPeerConnection])<\\/script></body>'}]");
  auto view = open("piece");
  ASSERT_TRUE(view);
  // The answer field is itself JSON text, so its quotes are escaped once more. "null" is the
  // opaque origin of the sandboxed frame, and "undefined" shows that RTCPeerConnection is absent
  // there.
  const std::string answer = "{\"ombrel\":\"answer\",\"answer\":\"[\\\"" + *origin +
                             "/sealed-frame.html\\\",\\\"null\\\",\\\"undefined\\\"]\"}";
  ASSERT_TRUE(pump_until([&] { return got(answer); })) << ::testing::PrintToString(got_);
  snapshot(*view, "sealed-frame-webkit");
}

TEST_F(Served, TheBoardShellMeasuresItsWordsInTheAppsEngine) {
  const auto origin = frame_page::origin();
  ASSERT_TRUE(origin);
  // The sheet goes first, as the 'where' message asks about piece 'a', which it brings.
  pages_["board"] = parent_page(
      *origin + "/sealed-board.html",
      "[{ombrel: 'sheet', still: true, pieces: [{id: 'a', x: 10, y: 10, w: 200, h: 100, turn: 3, z: 1, "
      "html: '<p>Words here</p><script>no()<\\/script>'}]}, {ombrel: 'where', id: 'a'}]");
  auto view = open("board");
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(got_.begin(), got_.end(), [](const std::string& m) {
      // Only the beginning is matched; the numbers after the first 0 are left open.
      return m.starts_with("{\"ombrel\":\"words\",\"id\":\"a\",\"runs\":1,\"at\":[[0,");
    });
  })) << ::testing::PrintToString(got_);
}

}  // namespace
