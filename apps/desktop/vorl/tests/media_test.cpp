// Microphone requests from a page and from its sub-frames, in a real web
// view with the engine's stand-in capture devices. The request does not say
// which frame asked, so while the page hands the microphone to a frame of
// another origin no request of that view gets it.
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <thread>

#include "gtk_fixture.h"
#include "vorl/webview.h"

namespace {

using namespace std::chrono_literals;
using vorl_test::WindowTest;

// A document that asks for the microphone once it has loaded with all its
// frames, and says how it went on the channel.
std::string asking(const std::string& who) {
  return "<script>"
         "const say = (m) => window.postMessage({__vorl_ipc__: m}, '*');"
         "window.addEventListener('load', () => navigator.mediaDevices.getUserMedia({audio: true})"
         ".then(() => say('" + who + " granted'), (e) => say('" + who + " refused')));"
         "</script>";
}

class MediaTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    port_ = std::to_string(server_.bind_to_any_port("127.0.0.1"));
    server_.Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = pages_.find(req.matches[1]);
      if (it == pages_.end()) return void(res.status = 404);
      res.set_content("<html><body>" + it->second + "</body></html>", "text/html");
    });
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    serving_.join();
    WindowTest::TearDown();
  }
  std::string other(const std::string& path) const { return "http://localhost:" + port_ + "/" + path; }

  // What each asking document of page `top` was told, once `count` have
  // answered, and how often the app's hook was asked (it grants).
  std::map<std::string, std::string> outcomes(const std::string& top, std::size_t count, int& asked) {
    std::map<std::string, std::string> told;
    vorl::WebViewBuilder b;
    b.attributes().ipc_handler = [&](vorl::Request r) {
      auto space = r.body.find(' ');
      told[r.body.substr(0, space)] = r.body.substr(space + 1);
    };
    asked = 0;
    b.attributes().media_permission_handler = [&](std::uint8_t kind) -> std::uint8_t {
      if (kind == 0) ++asked;
      return 0;
    };
    auto view = b.build_as_child(window_);
    EXPECT_TRUE(view);
    if (!view) return told;
    WebKitSettings* settings = webkit_web_view_get_settings(view->webview());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    EXPECT_TRUE(view->load_url("http://127.0.0.1:" + port_ + "/" + top));
    EXPECT_TRUE(pump_until([&] { return told.size() >= count; }, 30s)) << top;
    return told;
  }

  httplib::Server server_;
  std::thread serving_;
  std::string port_;
  std::map<std::string, std::string> pages_;
};

TEST_F(MediaTest, AFrameHandedTheMicrophoneByThePageGetsNoneAndNeitherDoesThePage) {
  for (const char* who : {"same", "cross", "handed", "deep"}) pages_[who] = asking(who);
  pages_["holder"] = "<iframe allow='microphone' src='" + other("deep") + "'></iframe>";
  pages_["plain"] = asking("top") + "<iframe src='/same'></iframe><iframe src='" + other("cross") +
                    "'></iframe>";
  pages_["handing"] = asking("top") + "<iframe allow='microphone' src='" + other("handed") + "'></iframe>";
  pages_["shadowed"] = asking("top") +
                       "<div id='host'></div><script>document.getElementById('host')"
                       ".attachShadow({mode: 'open'}).innerHTML = \"<iframe allow='microphone' src='" +
                       other("handed") + "'></iframe>\";</script>";
  pages_["nested"] = asking("top") + "<iframe src='/holder'></iframe>";

  struct Case {
    const char* page;
    std::map<std::string, std::string> told;
    int asked;
  } cases[] = {
      // Frames of the page's own origin are judged by its address; the engine
      // keeps the microphone from other origins the page does not hand it to.
      {"plain", {{"top", "granted"}, {"same", "granted"}, {"cross", "refused"}}, 2},
      {"handing", {{"top", "refused"}, {"handed", "refused"}}, 0},
      {"shadowed", {{"top", "refused"}, {"handed", "refused"}}, 0},
      {"nested", {{"top", "refused"}, {"deep", "refused"}}, 0},
  };
  for (const auto& c : cases) {
    int asked = 0;
    EXPECT_EQ(outcomes(c.page, c.told.size(), asked), c.told) << c.page;
    EXPECT_EQ(asked, c.asked) << c.page;
  }
}

}  // namespace
