// Microphone requests from a page and from its sub-frames, in a real web
// view with the engine's stand-in capture devices. The request does not say
// which frame asked, so while the page hands the microphone to a frame of
// another origin no request of that view gets it.
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "gtk_fixture.h"
#include "vorl/webview.h"

namespace {

using namespace std::chrono_literals;
using vorl_test::WindowTest;

// A document that asks for the microphone (or other devices) once it has
// loaded with all its frames, and says how it went on the channel.
std::string asking(const std::string& who, const std::string& devices = "{audio: true}") {
  return "<script>"
         "const say = (m) => window.postMessage({__vorl_ipc__: m}, '*');"
         "window.addEventListener('load', () => navigator.mediaDevices.getUserMedia(" +
         devices +
         ")"
         ".then(() => say('" +
         who + " granted'), (e) => say('" + who +
         " refused')));"
         "</script>";
}

// The question dialog a permission request put up, if one is shown.
GtkWidget* question() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next)
    if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
      found = GTK_WIDGET(t->data);
  g_list_free(tops);
  return found;
}

std::string text_of(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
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
  // answered, and how often the app's hook was asked about the microphone
  // (it grants that, and leaves the camera to the person); `person`
  // answers any question put to the person.
  std::map<std::string, std::string> outcomes(const std::string& top, std::size_t count, int& asked,
                                              const std::function<void(GtkWidget*)>& person = {}) {
    std::map<std::string, std::string> told;
    vorl::WebViewBuilder b;
    b.attributes().ipc_handler = [&](vorl::Request r) {
      auto space = r.body.find(' ');
      told[r.body.substr(0, space)] = r.body.substr(space + 1);
    };
    asked = 0;
    b.attributes().media_permission_handler = [&](std::uint8_t kind) -> std::uint8_t {
      if (kind == 0) ++asked;
      return kind == 0 ? 0 : 2;
    };
    auto view = b.build_as_child(window_);
    EXPECT_TRUE(view);
    if (!view) return told;
    WebKitSettings* settings = webkit_web_view_get_settings(view->webview());
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    EXPECT_TRUE(view->load_url("http://127.0.0.1:" + port_ + "/" + top));
    EXPECT_TRUE(pump_until(
        [&] {
          if (GtkWidget* q = question(); q && person) person(q);
          return told.size() >= count;
        },
        30s))
        << top;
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

namespace {

// A camera request the app leaves to the person is put to them, naming the
// page's origin and what it wants, and their answer is the page's.
TEST_F(MediaTest, TheCameraIsAskedOfThePersonNamingThePagesOrigin) {
  pages_["camera"] = asking("camera", "{video: true}");
  pages_["both"] = asking("both", "{video: true, audio: true}");
  const std::string origin = "http://127.0.0.1:" + port_;
  struct Case {
    const char* page;
    const char* wants;
    gint answer;
    const char* told;
  } cases[] = {
      {"camera", "your camera", GTK_RESPONSE_ACCEPT, "granted"},
      {"camera", "your camera", GTK_RESPONSE_REJECT, "refused"},
      {"camera", "your camera", GTK_RESPONSE_DELETE_EVENT, "refused"},
      {"both", "your camera and microphone", GTK_RESPONSE_ACCEPT, "granted"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> questions;
    int asked = 0;
    auto told = outcomes(c.page, 1, asked, [&](GtkWidget* q) {
      questions.push_back(text_of(q));
      if (questions.size() == 1 && c.answer == GTK_RESPONSE_ACCEPT) {
        // What the person sees, once drawn.
        pump_for(300ms);
        const auto folder =
            std::filesystem::path(std::getenv("OMBREL_BUILD_DIR") ?: ".") / "screenshots";
        std::filesystem::create_directories(folder);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                     gdk_window_get_height(root));
        ASSERT_NE(shot, nullptr);
        gdk_pixbuf_save(shot, (folder / "camera-question.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
      }
      gtk_dialog_response(GTK_DIALOG(q), c.answer);
    });
    EXPECT_EQ(told, (std::map<std::string, std::string>{{c.page, c.told}})) << c.page;
    ASSERT_EQ(questions.size(), 1u) << c.page;
    EXPECT_EQ(questions[0], "Allow " + origin + " to use " + c.wants + "?");
  }
}

}  // namespace
