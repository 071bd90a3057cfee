// The page script in the app's WebKitGTK view, on pages of a loopback
// server: the app's title bar when the page draws none, its height by
// window, and the reach screen over a page that is not an Ombrel page,
// which reloads once the server answers with its page again.
#include "fakes/server/server.h"
#include "fixture.h"
#include "grants/grants.h"
#include "windows/builder.h"

namespace windows_test {
namespace {

constexpr const char* kBar =
    "(function(){const b=document.getElementById('ombrel-app-bar');"
    "return b?b.getBoundingClientRect().height+' '+document.body.style.paddingTop:'none'})()";
// Whether the page's own clock has passed `ms` since it started.
std::string after(int ms) { return "performance.now()>" + std::to_string(ms); }

class PageScript : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(
        handle_->add_capability(grants::server_page_capability("server-page", server_.origin())));
    app_->set_origin(server_.origin());
  }
  void open(const std::string& label, const std::string& path) {
    auto b = windows::builder(app_, label, server_.origin() + path);
    b.window.size = {800, 600};
    b.window.visible = true;
    ASSERT_TRUE(b.build(app_));
    ASSERT_TRUE(page_says(label, "document.readyState", R"("complete")"));
  }
  fakes::Server server_{fakes::Server::Scheme::Http};
};

TEST_F(PageScript, DrawsTheBarAfterTheWaitUnlessThePageDrawsItsOwn) {
  server_.serve("/plain", "<!doctype html><title>Box</title><body><div id=root>x</div>", 200,
                "text/html");
  server_.serve("/own",
                "<!doctype html><title>Own</title><body><div id=root></div><script>"
                "setTimeout(()=>document.documentElement.setAttribute('data-app-bar','ready'),300)"
                "</script>",
                200, "text/html");
  open("main", "/plain");
  open("page-7", "/own");
  EXPECT_TRUE(page_says("main", kBar, R"("48 48px")"));
  EXPECT_EQ(eval("main", "document.getElementById('ombrel-app-bar').textContent"),
            R"("Ombrel: Box")");
  EXPECT_EQ(eval("main", "document.querySelectorAll('[data-drag-region]').length"), "3");
  // Past the wait, the page that said "ready" early has no bar.
  ASSERT_TRUE(page_says("page-7", after(2600), "true"));
  EXPECT_EQ(eval("page-7", kBar), R"("none")");
  // Taking the word back brings the bar after the grace, 36 px outside "main".
  (void)eval("page-7", "document.documentElement.removeAttribute('data-app-bar'); true");
  EXPECT_TRUE(page_says("page-7", kBar, R"("36 36px")"));
  (void)eval("page-7", "document.documentElement.setAttribute('data-app-bar','ready'); true");
  EXPECT_TRUE(page_says("page-7", kBar, R"("none")"));
  EXPECT_EQ(eval("page-7", "document.body.style.paddingTop"), R"("")");
}

TEST_F(PageScript, AnErrorPageGetsTheReachScreenUntilTheServerAnswers) {
  server_.serve("/app", "<html><body><h1>502 Bad Gateway</h1></body></html>", 502, "text/html");
  open("main", "/app");
  ASSERT_TRUE(page_says("main", "!!document.getElementById('ombrel-app-reach')", "true"));
  EXPECT_EQ(eval("main", "document.getElementById('ombrel-app-reach').querySelector('div').textContent"),
            R"("Can't reach your Ombrel server")");
  ASSERT_TRUE(pump_until([&] { return server_.hits("/app") >= 2; }));
  server_.serve("/app", "<!doctype html><title>Box</title><body><div id=\"root\">back</div>", 200,
                "text/html");
  ASSERT_TRUE(page_says("main", "document.getElementById('root')?.textContent", R"("back")"));
  EXPECT_EQ(eval("main", "!!document.getElementById('ombrel-app-reach')"), "false");
  ASSERT_EQ(page_errors_.size(), 2u);
  EXPECT_EQ(page_errors_[0],
            "the server answered with a page that is not Ombrel's (it may be restarting): the "
            "window asks again until it answers (at /app)");
  EXPECT_TRUE(page_errors_[1].starts_with("the server answers again after "));
  EXPECT_TRUE(page_errors_[1].ends_with(" ask(s): loading the page (at /app)"));
}

}  // namespace
}  // namespace windows_test
