// Real web views in a GTK window: pages from a custom scheme and from
// loopback servers, script messages, evaluations, tasks, decisions, cookies.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <httplib.h>
#include <webkit2/webkit2.h>

#include "gtk_fixture.h"
#include "vorl/webview.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vorl_test::WindowTest;

// Wraps a page in a response with the HTML content type; the status stays at its default.
vorl::Response html(std::string body) {
  vorl::Response r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body = std::move(body);
  return r;
}

class WebViewTest : public WindowTest {
 protected:
  // A builder serving `pages` on the "app" scheme, collecting "ipc" messages.
  vorl::WebViewBuilder builder(std::map<std::string, std::string> pages) {
    // Tests can still change the builder's attributes, including the message handler, before they
    // build the view.
    vorl::WebViewBuilder b;
    // The pages are copied into the handler, which runs long after this call, while hooks_ is
    // reached through the fixture and can be changed at any time.
    b.with_custom_protocol("app", [this, pages](const std::string& id, vorl::Request req,
                                                vorl::RequestAsyncResponder responder) {
      seen_ids_.push_back(id);
      std::string path = req.uri.substr(req.uri.find('/', 6));
      // A hook goes before a page of the same path. It receives the responder itself and may keep
      // it to answer later.
      if (auto hook = hooks_.find(path); hook != hooks_.end()) return hook->second(std::move(req), std::move(responder));
      auto it = pages.find(path);
      if (it == pages.end()) {
        vorl::Response missing;
        missing.status = 404;
        return responder.respond(std::move(missing));
      }
      responder.respond(html(it->second));
    });
    b.attributes().ipc_handler = [this](vorl::Request r) { messages_.push_back(std::move(r)); };
    return b;
  }
  bool got(const std::string& body) {
    return std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m.body == body; });
  }
  // The pointer leads into messages_ and is valid only until another message arrives, so do not
  // pump while holding it.
  const vorl::Request* message(const std::string& body) {
    for (const auto& m : messages_)
      if (m.body == body) return &m;
    return nullptr;
  }
  std::string eval(vorl::WebView& view, const std::string& script) {
    std::optional<std::string> out;
    EXPECT_TRUE(view.evaluate_script_with_callback(script, [&](std::string json) { out = json; }));
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return out.value_or("<none>");
  }
  std::vector<vorl::Request> messages_;
  std::vector<std::string> seen_ids_;
  std::map<std::string, std::function<void(vorl::Request, vorl::RequestAsyncResponder)>> hooks_;
};

TEST_F(WebViewTest, ScriptMessagesCarryTheSendingFrame) {
  auto b = builder({
      {"/index.html",
       "<html><body><script>window.ipc.postMessage('hello');"
       "window.ipc.postMessage(String(window.__top));</script>"
       "<iframe src='app://other/frame.html'></iframe></body></html>"},
      {"/frame.html",
       "<html><body><script>"
       "window.postMessage({__vorl_ipc__: 'from-frame ipc:' + typeof window.ipc + ' top:' + typeof window.__top + ' all:' + window.__all}, '*');"
       "try { parent.ipc.postMessage('forged'); } catch (e) {}"
       "</script></body></html>"},
  });
  b.attributes().id = "main";
  b.attributes().url = "app://localhost/index.html";
  // The flag limits a script to the main frame. In the sub-frame __top is therefore undefined,
  // while __all, marked false, is set there too.
  b.attributes().initialization_scripts = {{"window.__top = (window === window.top);", true},
                                           {"window.__all = true;", false}};
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->id(), "main");
  // Three messages are expected: two from the top page and one from the frame.
  ASSERT_TRUE(pump_until([&] { return got("hello") && got("true") && messages_.size() >= 3; }));
  // An absent message cannot be waited for, so a forged one is given some time to turn up.
  pump_for(300ms);
  const auto* hello = message("hello");
  ASSERT_TRUE(hello && hello->frame);
  EXPECT_EQ(hello->uri, "app://localhost/index.html");
  EXPECT_TRUE(hello->frame->main_frame);
  // The frame has no window.ipc. It posts an object with the __vorl_ipc__ key to its own window,
  // and the message arrives marked with the frame's own address and origin.
  const auto* framed = message("from-frame ipc:undefined top:undefined all:true");
  ASSERT_TRUE(framed) << messages_.back().body;
  EXPECT_FALSE(framed->frame->main_frame);
  EXPECT_EQ(framed->uri, "app://other/frame.html");
  EXPECT_EQ(framed->frame->origin, "app://other");
  EXPECT_FALSE(got("forged"));  // a cross-origin sub-frame cannot reach the top page's channel
  // The scheme handler is told the id of the view that asks.
  EXPECT_EQ(seen_ids_.front(), "main");
}

TEST_F(WebViewTest, EvaluationsReturnJsonAndQueueBeforeTheFirstCommit) {
  std::optional<vorl::RequestAsyncResponder> held;
  // Keeping the responder holds the page before its first commit for as long as the test needs.
  hooks_["/late.html"] = [&](vorl::Request, vorl::RequestAsyncResponder r) { held = std::move(r); };
  auto b = builder({});
  b.attributes().url = "app://localhost/late.html";
  std::vector<std::string> titles;
  b.attributes().document_title_changed_handler = [&](const std::string& t) { titles.push_back(t); };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  // Once the request has arrived, the load is under way but nothing is committed, which is the
  // state the next two scripts must meet.
  ASSERT_TRUE(pump_until([&] { return held.has_value(); }));
  bool called = false;
  ASSERT_TRUE(view->evaluate_script("window.ipc.postMessage('queued ' + document.readyState)"));
  ASSERT_TRUE(view->evaluate_script_with_callback("1", [&](std::string) { called = true; }));
  // The answer lets the page commit, and the queued scripts run.
  held->respond(html("<html><head><title>Late</title></head><body>x</body></html>"));
  ASSERT_TRUE(pump_until([&] { return messages_.size() == 1; }));
  // Only the prefix is compared, since the document's state at the moment the queue runs is not
  // fixed.
  EXPECT_EQ(messages_[0].body.rfind("queued ", 0), 0u);
  EXPECT_FALSE(called);  // queued scripts report no result
  EXPECT_EQ(eval(*view, "'abc'"), "\"abc\"");
  EXPECT_EQ(eval(*view, "1 + 2"), "3");
  // undefined has no JSON form and is reported as an empty string, unlike null, which stays null
  // inside the object below.
  EXPECT_EQ(eval(*view, "undefined"), "");
  EXPECT_EQ(eval(*view, "({a: [1, null]})"), "{\"a\":[1,null]}");
  // Only the last title is compared, as the handler may be called with others before it.
  ASSERT_TRUE(pump_until([&] { return !titles.empty() && titles.back() == "Late"; }));
  ASSERT_TRUE(view->evaluate_script("document.title = 'Renamed'"));
  EXPECT_TRUE(pump_until([&] { return titles.back() == "Renamed"; }));
}

TEST_F(WebViewTest, StoppedTasksDropTheirLateAnswers) {
  std::vector<vorl::RequestAsyncResponder> slow;
  // Keeps every responder in order of arrival: index 0 belongs to the first page and index 1 to
  // the second.
  hooks_["/slow"] = [&](vorl::Request, vorl::RequestAsyncResponder r) { slow.push_back(std::move(r)); };
  // Both pages run the same script, so only the text of the answer tells which task was delivered.
  auto page = "<html><body><script>fetch('app://localhost/slow').then(r => r.text())"
              ".then(t => window.ipc.postMessage('got ' + t));</script></body></html>";
  auto b = builder({{"/one.html", page}, {"/two.html", page}});
  b.attributes().url = "app://localhost/one.html";
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return slow.size() == 1; }));
  ASSERT_TRUE(view->load_url("app://localhost/two.html"));  // stops the first page's task
  ASSERT_TRUE(pump_until([&] { return slow.size() == 2; }));
  // The thread is joined before anything else happens, so the old answer is certainly given before
  // the new one.
  std::thread other([&] { slow[0].respond(html("old")); });  // answers may come from any thread
  other.join();
  // Time for the late answer to arrive, if it were delivered after all.
  pump_for(200ms);
  slow[1].respond(html("new"));
  ASSERT_TRUE(pump_until([&] { return !messages_.empty(); }));
  // A second message would show up now; the exact count below depends on this wait.
  pump_for(200ms);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].body, "got new");
}

TEST_F(WebViewTest, ResponseHeadersFollowTheDeliveryRules) {
  hooks_["/data"] = [](vorl::Request req, vorl::RequestAsyncResponder r) {
    vorl::Response res;
    res.headers = {{"X-Accent", "caf\xC3\xA9"}, {"X-Twice", "a"}, {"X-Twice", "b"},
                   {"Access-Control-Allow-Origin", "*"}};
    // The method and body size are echoed, which shows that the posted body reaches the handler.
    res.body = req.method + " " + std::to_string(req.body.size());
    r.respond(std::move(res));
  };
  auto b = builder({{"/index.html",
                     "<html><body><script>fetch('app://localhost/data', {method: 'POST', body: 'x'.repeat(1000)})"
                     ".then(async r => window.ipc.postMessage([await r.text(), r.headers.get('content-type'),"
                     " r.headers.get('x-accent'), r.headers.get('x-twice'), r.headers.get('content-length')].join('|')));"
                     "</script></body></html>"}});
  b.attributes().url = "app://localhost/index.html";
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return !messages_.empty(); }));
  // join writes null as nothing, so the two empty fields are headers the page did not find: no
  // content type was set, and x-accent was dropped for its non-ASCII value. Of the repeated header
  // the last value stays, and 9 is the length of "POST 1000", filled in on delivery.
  EXPECT_EQ(messages_[0].body, "POST 1000|||b|9");
}

TEST_F(WebViewTest, NavigationNewWindowAndDownloadDecisions) {
  std::string tmpl = (fs::temp_directory_path() / "vorl-dl-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  httplib::Server server;
  server.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
    // A type the engine cannot display turns the navigation into a download.
    res.set_content("0123456789", "application/x-ombrel-test");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string file_url = "http://127.0.0.1:" + std::to_string(port) + "/file.bin";
  auto b = builder({{"/index.html", "<html><body>start</body></html>"}});
  b.attributes().url = "app://localhost/index.html";
  // This and the other records below are declared before the view because its handlers hold
  // references to them.
  std::vector<std::string> asked, opened;
  // Returning false cancels the navigation. The address is recorded first, so refused ones are
  // listed too.
  b.attributes().navigation_handler = [&](const vorl::Navigation& n) {
    asked.push_back(n.url);
    return n.url.find("blocked") == std::string::npos;
  };
  b.attributes().new_window_req_handler = [&](const std::string& url, const vorl::NewWindowFeatures&) {
    opened.push_back(url);
    // A default response refuses the window, and window.open then gives the page null.
    return vorl::NewWindowResponse{};
  };
  std::optional<fs::path> offered;
  b.attributes().download_started_handler = [&](const std::string&, fs::path& dest) {
    // dest comes in with the suggested path and goes out with the one to write to. Returning true
    // lets the download go ahead.
    offered = dest;
    dest = dir / "saved.bin";
    return true;
  };
  std::optional<std::pair<std::string, bool>> completed;
  b.attributes().download_completed_handler = [&](const std::string& url, std::optional<fs::path>, bool ok) {
    completed = {url, ok};
  };
  std::vector<std::pair<vorl::PageLoadEvent, std::string>> loads;
  b.attributes().on_page_load_handler = [&](vorl::PageLoadEvent e, const std::string& url) { loads.emplace_back(e, url); };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  // One load reports exactly three events, in the order checked below.
  ASSERT_TRUE(pump_until([&] { return loads.size() == 3; }));
  EXPECT_EQ(loads[0], std::make_pair(vorl::PageLoadEvent::Started, std::string("app://localhost/index.html")));
  EXPECT_EQ(loads[1], std::make_pair(vorl::PageLoadEvent::Committed, std::string("app://localhost/index.html")));
  EXPECT_EQ(loads[2].first, vorl::PageLoadEvent::Finished);

  ASSERT_TRUE(view->evaluate_script("location.href = 'app://localhost/blocked.html'"));
  // The start page was the first address asked about, so the second is the blocked one.
  ASSERT_TRUE(pump_until([&] { return asked.size() >= 2; }));
  // Gives a navigation that was wrongly allowed the time to change the address.
  pump_for(200ms);
  EXPECT_EQ(view->url().value(), "app://localhost/index.html");

  // The message carries window.open's return value as text, so "null" proves the refusal from the
  // page's side.
  ASSERT_TRUE(view->evaluate_script("window.ipc.postMessage(String(window.open('app://localhost/popup.html')))"));
  ASSERT_TRUE(pump_until([&] { return !opened.empty() && got("null"); }));
  EXPECT_EQ(opened[0], "app://localhost/popup.html");

  ASSERT_TRUE(view->evaluate_script("location.href = '" + file_url + "'"));
  ASSERT_TRUE(pump_until([&] { return completed.has_value(); }));
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->filename(), "file.bin");
  EXPECT_EQ(*completed, std::make_pair(file_url, true));
  // Read only after the completion report, when the file has been written in full.
  std::ifstream saved(dir / "saved.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "0123456789");
  fs::remove_all(dir);
  // The serving thread leaves its loop only after stop, so the join comes second.
  server.stop();
  serving.join();
}

TEST_F(WebViewTest, PagesFromALoopbackServerAndCookies) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "from_server=1; Path=/");
    res.set_content("<html><head><title>Loopback</title></head><body>hi</body></html>", "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  vorl::WebViewBuilder b;
  b.attributes().url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string title;
  b.attributes().document_title_changed_handler = [&](const std::string& t) { title = t; };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  // The title comes from the same response as the cookie, so after this wait the server's cookie
  // has been received.
  ASSERT_TRUE(pump_until([&] { return title == "Loopback"; }));

  vorl::Cookie c;
  c.name = "sid";
  c.value = "abc";
  c.domain = ".example.com";
  c.path = "/";
  c.secure = true;
  ASSERT_TRUE(view->set_cookie(c));
  auto all = view->cookies();
  ASSERT_TRUE(all) << all.error().text();
  auto names = [](const std::vector<vorl::Cookie>& v) {
    std::vector<std::string> out;
    for (const auto& k : v) out.push_back(k.name);
    // Sorted, so that the comparisons do not depend on the order in which the store returns
    // cookies.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(*all), (std::vector<std::string>{"from_server", "sid"}));
  EXPECT_EQ(names(view->cookies_for_url("https://example.com/x").value()), (std::vector<std::string>{"sid"}));
  EXPECT_TRUE(view->cookies_for_url("http://example.com/").value().empty());  // secure cookie, plain http
  // Text that does not parse as an address is an error, not an empty list.
  auto bad = view->cookies_for_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), vorl::Error::Kind::UrlParse);
  // Only the cookie given is removed; the server's stays.
  ASSERT_TRUE(view->delete_cookie(c));
  EXPECT_EQ(names(view->cookies().value()), (std::vector<std::string>{"from_server"}));
  ASSERT_TRUE(view->clear_all_browsing_data());  // returns at once; the store empties soon after
  EXPECT_TRUE(pump_until([&] { return view->cookies().value().empty(); }));
  server.stop();
  serving.join();
}

TEST_F(WebViewTest, SharedConfigurationKeepsMessagesFlowingAfterTheFirstViewGoes) {
  auto page = std::map<std::string, std::string>{{"/index.html", "<html><body>x</body></html>"}};
  auto first_builder = builder(page);
  std::vector<std::string> first_got;
  // Replaces the collector set by builder(), so messages delivered to the first view's handler
  // land here and those for the second in messages_.
  first_builder.attributes().ipc_handler = [&](vorl::Request r) { first_got.push_back(r.body); };
  first_builder.attributes().url = "app://localhost/index.html";
  first_builder.attributes().initialization_scripts = {{"window.__inits = (window.__inits || 0) + 1;", true}};
  auto first = first_builder.build_as_child(window_);
  ASSERT_TRUE(first);
  auto second_builder = builder(page);
  // The second view takes over the first one's configuration and with it the message channel and
  // injected scripts, which is what the rest of the test depends on.
  second_builder.with_webview_configuration(first->configuration());
  second_builder.attributes().url = "app://localhost/index.html";
  second_builder.attributes().initialization_scripts = {{"window.__inits = (window.__inits || 0) + 1;", true}};
  bool loaded = false;
  second_builder.attributes().on_page_load_handler = [&](vorl::PageLoadEvent e, const std::string&) {
    loaded = loaded || e == vorl::PageLoadEvent::Finished;
  };
  auto second = second_builder.build_as_child(window_);
  ASSERT_TRUE(second);
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  // Both builders bring the same counting script; had it been installed twice, the page would read
  // 2.
  EXPECT_EQ(eval(*second, "window.__inits"), "1");  // a shared manager holds the scripts once
  // While the first view lives, its handler receives the messages, even those sent by the second
  // view's page.
  ASSERT_TRUE(second->evaluate_script("window.ipc.postMessage('while both live')"));
  ASSERT_TRUE(pump_until([&] { return !first_got.empty(); }));
  *first = vorl::WebViewBuilder().build_as_child(window_).value();  // drops the installing view
  // With the first view gone, delivery must move to the second view's own handler, which fills
  // messages_.
  ASSERT_TRUE(second->evaluate_script("window.ipc.postMessage('after the first went')"));
  EXPECT_TRUE(pump_until([&] { return got("after the first went"); }));
}

// A window a page opens (and the app allows) takes the size and position
// the page asked for; what the page left out stays the opener's.
TEST_F(WebViewTest, NewWindowsCarryTheSizeAndPositionThePageAskedFor) {
  // A known place for the opener, since the case without left and top expects the popup at 20, 30.
  gtk_window_move(GTK_WINDOW(window_), 20, 30);
  auto b = builder({{"/index.html", "<html><body>opener</body></html>"},
                    {"/popup.html", "<html><body>popup</body></html>"}});
  b.attributes().url = "app://localhost/index.html";
  b.attributes().new_window_req_handler = [](const std::string&, const vorl::NewWindowFeatures&) {
    return vorl::NewWindowResponse{vorl::NewWindowResponse::Kind::Allow};
  };
  bool loaded = false;
  b.attributes().on_page_load_handler = [&](vorl::PageLoadEvent e, const std::string&) {
    loaded = loaded || e == vorl::PageLoadEvent::Finished;
  };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  // Finds popups among all top-level windows: not the test's own, shown on screen, and with a web
  // view as the direct child.
  auto opened = [&] {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (w->data != window_ && gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
          WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->data))))
        out.push_back(GTK_WINDOW(w->data));
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(all);
    return out;
  };
  struct Case {
    std::string features;
    int x, y, width, height;
  } cases[] = {
      {"left=50,top=60,width=400,height=300", 50, 60, 400, 300},
      {"width=420,height=310", 20, 30, 420, 310},
  };
  for (const auto& c : cases) {
    // The trailing 0 makes the script end in a plain number instead of the window object.
    ASSERT_TRUE(view->evaluate_script("window.open('app://localhost/popup.html', '_blank', '" + c.features + "'); 0"));
    ASSERT_TRUE(pump_until([&] { return opened().size() == 1; })) << c.features;
    GtkWindow* popup = opened()[0];
    // Kept outside the polling lambda so that a failure prints the last geometry read.
    int x = 0, y = 0, width = 0, height = 0;
    // The window manager applies moves and resizes some time after they are requested, so the
    // values are polled until they match.
    EXPECT_TRUE(pump_until([&] {
      gtk_window_get_position(popup, &x, &y);
      gtk_window_get_size(popup, &width, &height);
      return x == c.x && y == c.y && width == c.width && height == c.height;
    })) << c.features << ": " << x << "," << y << " " << width << "x" << height;
    gtk_widget_destroy(GTK_WIDGET(popup));
    // The next case waits for exactly one popup, so this one has to be gone first.
    ASSERT_TRUE(pump_until([&] { return opened().empty(); }));
  }
}

TEST_F(WebViewTest, BuilderErrorsAndIds) {
  vorl::WebViewBuilder dup;
  // Registering the name twice is accepted here; the duplicate is reported only when the view is
  // built.
  dup.with_custom_protocol("app", {}).with_custom_protocol("app", {}).with_custom_protocol("other", {});
  auto e = dup.build_as_child(window_);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Duplicate custom protocol 'app' registered on the WebViewBuilder");

  vorl::WebViewBuilder engine_own;
  // https belongs to the engine, so it cannot be registered as a custom scheme.
  engine_own.with_custom_protocol("https", {});
  e = engine_own.build_as_child(window_);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), vorl::Error::Kind::UrlSchemeRegisterError);

  vorl::WebViewBuilder off_main;
  std::optional<vorl::Result<vorl::WebView>> from_thread;
  // Building off the main thread has to come back as an error value. The result is read only after
  // the join.
  std::thread t([&] { from_thread = off_main.build_as_child(window_); });
  t.join();
  ASSERT_FALSE(*from_thread);
  EXPECT_EQ(from_thread->error().text(), "not on the main thread");

  auto first = vorl::WebViewBuilder().build_as_child(window_);
  auto second = vorl::WebViewBuilder().build_as_child(window_);
  ASSERT_TRUE(first && second);
  // Without an id of their own, views get consecutive numbers, so no other view may be built
  // between these two.
  EXPECT_EQ(std::stoi(second->id()), std::stoi(first->id()) + 1);
  // A label cannot hold children, so the build is expected to fail.
  EXPECT_FALSE(vorl::WebViewBuilder().build_as_child(gtk_label_new("x")));
}

}  // namespace
