#include "app_shell/links.h"

#include <gtest/gtest.h>

#include "account/hosted.h"
#include "app_fixture.h"
#include "fakes/server/server.h"
#include "server/reach.h"
#include "server/server_file.h"

namespace {

using app_shell::Link;
using app_test::AppFixture;

TEST(Links, ReadByTable) {
  const std::optional<std::string> none;
  const std::string a = "https://a.example", b = "https://b.example";
  struct Case {
    const char* link;
    // Two kinds of nothing: nullopt when the text is not a link for this app, and an empty Link
    // when it is one but gave no usable server or path. Values are decoded after the pairs are
    // split, so path=%2Fa%3Fq%3D1%20b stays one value and reads "/a?q=1 b".
    std::optional<Link> want;
  } cases[] = {
      {"ombrel://open?server=a.example&path=/x", Link{"http://a.example", "/x"}},
      {"OMBREL://open?server=https://a.example", Link{a, none}},  // the scheme is read lower-case
      {"ombrel:?server=https%3A%2F%2Fa.example&path=%2Fa%3Fq%3D1%20b", Link{a, "/a?q=1 b"}},
      {"ombrel://open?path=/p+q", Link{none, "/p q"}},
      // The last pair counts, even when it is refused.
      {"ombrel://x?server=https://a.example&server=https://b.example", Link{b, none}},
      {"ombrel://x?path=/ok&path=//evil.example", Link{none, none}},
      {"ombrel://x?path=https://evil.example/", Link{none, none}},
      {"ombrel://x?server=not a server&path=/x", Link{none, "/x"}},
      {"ombrel://x?other=1", Link{}},
      {"ombrel://x", Link{}},
      {"https://a.example/?server=b.example", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_shell::read_link(c.link), c.want) << c.link;
}

// A query may follow the callback path, but a longer last segment or a further one makes it
// another path.
TEST(Links, SignInCallbackPaths) {
  EXPECT_TRUE(app_shell::is_sign_in_callback("/auth/callback"));
  EXPECT_TRUE(app_shell::is_sign_in_callback("/auth/callback?code=1"));
  EXPECT_FALSE(app_shell::is_sign_in_callback("/auth/callbacks"));
  EXPECT_FALSE(app_shell::is_sign_in_callback("/auth/callback/x"));
}

class OpenLink : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    serve(chosen_, "Nas");
    serve(fresh_, "Bee");
    // Only the chosen server has this page, as the row that sends the callback to the other server
    // ends on the Confirm screen and loads nothing.
    chosen_.serve("/auth/callback", "<!doctype html><div id=root></div>", 200, "text/html");
  }
  static void serve(fakes::Server& s, const std::string& name) {
    s.serve(
        "/ombrel-app.json",
        R"({"ombrel":1,"name":")" + name + R"(","web":"/","api":"/api","anonKey":"k","app":{}})",
        200, "application/json");
    for (const char* path : {"/", "/upper", "/last"})
      s.serve(path, "<!doctype html><div id=root></div>", 200, "text/html");
  }
  fakes::Server chosen_{fakes::Server::Scheme::Http};
  fakes::Server fresh_{fakes::Server::Scheme::Http};
};

TEST_F(OpenLink, ActsByTable) {
  const std::string chosen = chosen_.origin(), fresh = fresh_.origin();
  std::string down;
  {
    // The server is gone at the end of this block, which leaves an origin where nothing answers.
    fakes::Server gone(fakes::Server::Scheme::Http);
    down = gone.origin();
  }
  // The same failed fetch gives the expected words, so the rows need not spell them out.
  auto fetched = server::fetch(down);
  ASSERT_FALSE(fetched);
  const std::string no_answer = server::Reach::words(fetched.error(), down);
  ASSERT_TRUE(account::offer_hosted(*app_));
  const auto screen = [](const app::Screen& s) { return app::to_json(s); };
  const std::string marker = screen(app::screen::SignIn{"before the link"});

  struct Case {
    std::string link;
    bool chosen;           // a server is chosen when the link comes
    std::string want;      // the main window's address, or the screen it ends on
    std::string log = "";  // a line the link writes
  } cases[] = {
      // With no server chosen.
      {"https://a.example/?server=" + fresh, false, marker},  // not the app's scheme
      {"ombrel://open", false, screen(app::screen::SignIn{})},
      {"ombrel://open?server=" + fresh, false,
       screen(app::screen::Confirm{fresh, "Bee", std::nullopt, false})},
      {"ombrel://open?server=" + down + "&path=/p", false,
       screen(app::screen::Where{down, no_answer, false, false, false})},
      // With a server chosen.
      {"OMBREL://open?server=" + chosen + "&path=/upper", true, chosen + "/upper"},
      {"ombrel://open?server=" + down + "&server=" + chosen + "&path=/upper&path=/last", true,
       chosen + "/last"},
      {"ombrel://open?server=" + chosen + "&path=//evil.example/x", true, chosen + "/"},
      {"ombrel://open?path=%2Fauth%2Fcallback%3Fcode%3D1", true, chosen + "/auth/callback?code=1",
       "links: back from a sign-in in the browser, for " + chosen},
      {"ombrel://open?server=" + fresh + "&path=/auth/callback", true,
       screen(app::screen::Confirm{fresh, "Bee", "/auth/callback", true})},
      {"ombrel://open?server=" + fresh + "&path=/p", true,
       screen(app::screen::Confirm{fresh, "Bee", "/p", true})},
      {"ombrel://open?server=" + down, true,
       screen(app::screen::Where{down, no_answer, false, true, true})},
  };
  for (const auto& c : cases) {
    // The origin is not cleared again, so the rows without a chosen server have to come first.
    if (c.chosen) app_->set_origin(chosen);
    // Set anew for each row, or a screen left by the row before could pass for this one's result.
    app_->set_screen(app::screen::SignIn{"before the link"});
    app_shell::open_link(app_, c.link);
    // A screen's JSON starts with a brace, so the "http" prefix tells an expected address from an
    // expected screen.
    if (c.want.starts_with("http"))
      EXPECT_TRUE(pump_until([&] { return main_url() == c.want; })) << c.link << ": " << main_url();
    else
      EXPECT_TRUE(pump_until([&] { return screen(app_->screen()) == c.want; }))
          << c.link << ": " << screen(app_->screen());
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(c.log)) << c.link;
    }
  }
  // The sign-in callback of a server the app does not know was not taken for one.
  EXPECT_FALSE(log().contains("links: back from a sign-in in the browser, for " + fresh));
  // A server not used here is only asked for its app file, once a link; the
  // chosen server stays.
  EXPECT_EQ(fresh_.hits("/ombrel-app.json"), 3);
  // The three reads come from the three app links that name this server; the https row is dropped
  // before it asks. No row answers the Confirm screen, so the page itself is not loaded.
  EXPECT_EQ(fresh_.hits("/"), 0);
  EXPECT_EQ(app_->origin(), chosen);
}

}  // namespace
