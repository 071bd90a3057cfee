// The proxy against real servers: on loopback for local pages and for what
// the public-only client refuses, and on a documentation address inside a
// network namespace of the test's own for what it reaches.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "api/api.h"
#include "api/client.h"
#include "api/running.h"
#include "dispatch/dispatcher.h"
#include "ombrels/tests/temp_app.h"

namespace api {
namespace {

using namespace std::chrono_literals;
using desktop_main::Caller;
using json = nlohmann::json;

// The length is given because the bytes hold NULs: built from the pointer alone, the string would
// end after 8 of its 16 bytes. The leading 0x89 is a continuation byte with no lead before it, so
// the bytes are not UTF-8 and body_of has to choose base64.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

Ask ask_of(std::uint64_t id, std::string url, std::string method, Pairs headers = {},
           std::optional<std::string> body = std::nullopt) {
  return Ask{id, std::move(url), std::move(method), std::move(headers), std::move(body)};
}

// Requests to loopback would otherwise go to whatever proxy the environment names. The change
// holds for the whole process and is not undone.
void no_proxies() {
  for (const char* v :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(v);
}

// A database on 127.0.0.1: "/rest/v1/slow" waits for `release()`.
class Db {
 public:
  // The handlers run on the server's threads while the test reads the counts, so the counters are
  // atomic. The constructor returns only once the server runs, so a test can send at once.
  Db() {
    srv_.Get("/rest/v1/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 302;
      res.set_header("Location", "/rest/v1/elsewhere");
    });
    // Only a client that follows the redirect above comes here, which is what followed_ shows.
    srv_.Get("/rest/v1/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      ++followed_;
      res.set_content("followed", "text/plain");
    });
    srv_.Get("/rest/v1/png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kPng, "image/png");
    });
    srv_.Get("/rest/v1/empty", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 404;
    });
    // Sends back what arrived, so a test can compare the header fields after the proxy's own
    // changes. A missing field reads as "", but for the cookie only its presence is told.
    srv_.Post("/rest/v1/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      json seen = {{"method", req.method},
                   {"origin", req.get_header_value("Origin")},
                   {"referer", req.get_header_value("Referer")},
                   {"cookie", req.has_header("Cookie")},
                   {"tab", req.get_header_value("X-Tab")},
                   {"body", req.body}};
      // In httplib, set_header adds a field rather than replacing one, so two X-Two fields go out.
      res.set_header("X-Two", "a");
      res.set_header("X-Two", "b");
      res.set_content(seen.dump(), "application/json");
    });
    srv_.Get("/rest/v1/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.notify_all();
      // Waiting gives up mu_, so release() can take it. The predicate also covers a release that
      // came before the request: the handler then answers at once.
      cv_.wait(lock, [&] { return released_; });
      res.set_content("late", "text/plain");
    });
    // The port is bound here, before the thread starts, so port_ is settled before anyone calls
    // base(). listen_after_bind blocks until stop(), hence the thread.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: a handler still waiting in "/rest/v1/slow" would keep the server from
  // finishing and the join would hang, so it is let go first. The thread must be joined before its
  // member is destroyed, or the process terminates.
  ~Db() {
    release();
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int hits() const { return hits_; }
  int followed() const { return followed_; }
  // False when no slow request came within 20 s, so a test fails instead of hanging.
  bool wait_arrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> hits_{0}, followed_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

// A page of a server whose app file names `api`; the page's origin decides
// whether it is local.
struct Page {
  ombrels_test::TempApp t;
  Caller caller;
  // Nothing has to listen at `origin`; it is only the page's claimed place. The caller's URL has a
  // path, "/notes", which must not show up in the Referer the proxy sends.
  Page(const std::string& origin, const std::string& api)
      : caller{"main", "main", origin + "/notes"} {
    no_proxies();
    t.app->set_origin(origin);
    server::ServerFile file;
    file.api = api;
    t.app->server_file.set(file);
  }
  // Starts a request; its answer comes through the future.
  std::future<base::Result<Answer>> start(Ask ask, const Caller* as = nullptr) {
    // The callback shares the promise, which therefore outlives this function until the answer
    // comes. Answering twice would make set_value throw, so the callback relies on Flight's rule
    // of one answer.
    auto done = std::make_shared<std::promise<base::Result<Answer>>>();
    auto future = done->get_future();
    fetch(as ? *as : caller, *t.app, std::move(ask),
          [done](base::Result<Answer> r) { done->set_value(std::move(r)); });
    return future;
  }
  base::Result<Answer> ask(Ask a) {
    auto f = start(std::move(a));
    if (f.wait_for(20s) != std::future_status::ready) return base::fail("no answer in 20 s");
    return f.get();
  }
};

// Puts success and error into one string, so one comparison checks either and a failure prints
// what really came: a request that should be refused but got through reads "answer 200".
std::string outcome(const base::Result<Answer>& r) {
  return r ? "answer " + std::to_string(r->status) : r.error();
}

TEST(Fetch, LocalPagePassesA302AndTheAppSetsOriginAndReferer) {
  Db db;
  Page page("http://127.0.0.1:9", db.base());  // a local page: the open client

  auto moved = page.ask(ask_of(1, db.base() + "/rest/v1/moved", "GET"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->status_text, "Found");
  EXPECT_EQ(moved->url, db.base() + "/rest/v1/moved");
  // The name is expected in lower case, as grouped() makes it, and the value still relative, as
  // the server sent it.
  EXPECT_NE(std::find(moved->headers.begin(), moved->headers.end(),
                      std::pair<std::string, std::string>("location", "/rest/v1/elsewhere")),
            moved->headers.end());
  EXPECT_EQ(db.followed(), 0);

  // Covers several rules at once: " post " is trimmed and put in upper case, the page's own
  // Cookie, Origin and Referer are dropped, and the tab in X-Tab passes because field_value lets
  // 0x09 through, alone among the characters below 0x20.
  auto echo = page.ask(ask_of(2, db.base() + "/rest/v1/echo", " post ",
                              {{"Cookie", "a=1"},
                               {"Origin", "https://evil.example"},
                               {"Referer", "https://evil.example/"},
                               {"X-Tab", "a\tb"}},
                              "h\xc3\xa9"));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(echo->status_text, "OK");
  EXPECT_FALSE(echo->base64);
  EXPECT_EQ(json::parse(echo->body), (json{{"method", "POST"},
                                           {"origin", "http://127.0.0.1:9"},
                                           {"referer", "http://127.0.0.1:9/"},
                                           {"cookie", false},
                                           {"tab", "a\tb"},
                                           {"body", "h\xc3\xa9"}}));
  Pairs two;
  for (const auto& h : echo->headers)
    if (h.first == "x-two") two.push_back(h);
  EXPECT_EQ(two, (Pairs{{"x-two", "a"}, {"x-two", "b"}}));
  // There is no waiting here: a request's entry must already be gone when the page has its answer.
  EXPECT_EQ(running().size(), 0u);
}

TEST(Fetch, BinaryBodyComesAsBase64) {
  Db db;
  // This page is local by its name: "localhost" holds no dot, and local_page takes such names as
  // local.
  Page page("http://localhost:3000", db.base());
  auto png = page.ask(ask_of(1, db.base() + "/rest/v1/png", "GET"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(png->base64);
  // 16 bytes are five groups of three and one byte over, so the text is 24 characters long and
  // ends in "==".
  EXPECT_EQ(png->body, base64(kPng));
  // An error status is still an answer, not a failure, and an empty body counts as text.
  auto empty = page.ask(ask_of(2, db.base() + "/rest/v1/empty", "GET"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->status, 404);
  EXPECT_EQ(empty->status_text, "Not Found");
  EXPECT_EQ(empty->body, "");
  EXPECT_FALSE(empty->base64);

  // A body over the cap fails after sending.
  set_limits({std::chrono::seconds(300), 4, 64});
  // The body's 16 bytes exceed the cap of 4. The error is "failed" and not "refused" because the
  // request had already gone out.
  EXPECT_EQ(outcome(page.ask(ask_of(3, db.base() + "/rest/v1/png", "GET"))),
            failed("the answer is longer than the 4 bytes allowed"));
  // The limits are shared by the whole process, so the defaults are put back for the tests that
  // follow.
  set_limits({});
}

TEST(Fetch, RefusalsBeforeSending) {
  Db db;
  Page page("http://127.0.0.1:9", db.base());
  const std::string u = db.base() + "/rest/v1/png";
  // Each row breaks one rule. The first URL lacks the slash after "/rest/v1" that target() asks
  // for; the second differs from the api's origin only in its host. A space or an empty string is
  // no method token, a space is not allowed in a field name, and a newline is not allowed in a
  // value. The id can repeat because each request ends before the next starts.
  struct Row {
    Ask ask;
    std::string result;
  } rows[] = {
      {ask_of(1, db.base() + "/rest/v1", "GET"), refused(kNotOurs)},
      {ask_of(1, "http://127.0.0.2:" + std::to_string(db.port()) + "/rest/v1/png", "GET"),
       refused(kNotOurs)},
      {ask_of(1, u, "GE T"), refused(kBadMethod)},
      {ask_of(1, u, ""), refused(kBadMethod)},
      {ask_of(1, u, "GET", {{"X A", "1"}}), refused(kBadHeader)},
      {ask_of(1, u, "GET", {{"x", "a\nb"}}), refused(kBadHeader)},
  };
  for (const auto& r : rows)
    EXPECT_EQ(outcome(page.ask(r.ask)), r.result) << r.ask.url << " " << r.ask.method;
  // The origin is the same as the page's, so only the window can be the reason for the refusal.
  const Caller update{"update", "update", "http://127.0.0.1:9/"};
  EXPECT_EQ(outcome(page.start(ask_of(1, u, "GET"), &update).get()),
            refused("Not from Ombrel's window."));
  // The server was up the whole time, so a count of zero shows that nothing was sent.
  EXPECT_EQ(db.hits(), 0);

  page.t.app->server_file.set(std::nullopt);
  EXPECT_EQ(outcome(page.ask(ask_of(1, u, "GET"))), refused(kNoFile));

  // A port that is bound but not listening: no connection stood, so a refusal.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket stays open until the answer is in, so no other program can take the port meanwhile.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string shut = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  Page closed("http://127.0.0.1:9", shut);
  auto r = closed.ask(ask_of(1, shut + "/rest/v1/x", "GET"));
  ::close(sock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("refused: ")) << r.error();
  // The error must not repeat the request's path.
  EXPECT_EQ(r.error().find("/rest/v1/x"), std::string::npos) << r.error();
}

TEST(Fetch, CancelReachesOnlyThePagesOwnRequestAndGivesAborted) {
  Db db;
  Page page("http://127.0.0.1:9", db.base());
  // The last value allows one running request per web view, so the slow request alone fills it and
  // request 8 is turned away.
  set_limits({std::chrono::seconds(300), 64u << 20, 1});
  auto slow = page.start(ask_of(7, db.base() + "/rest/v1/slow", "GET"));
  // Without this wait the cancel could come before the request reached the server, and the test
  // would not show that a running transfer stops.
  ASSERT_TRUE(db.wait_arrived());
  EXPECT_EQ(outcome(page.ask(ask_of(8, db.base() + "/rest/v1/png", "GET"))), refused(kTooMany));

  api_fetch_cancel(Caller{"page-2", "page-2", "http://127.0.0.1:9/"}, 7);  // another web view
  api_fetch_cancel(Caller{"main", "main", "https://other.example/"}, 7);   // another page in it
  api_fetch_cancel(page.caller, 8);                                        // an unknown id
  EXPECT_EQ(running().size(), 1u);
  EXPECT_EQ(slow.wait_for(50ms), std::future_status::timeout);

  api_fetch_cancel(page.caller, 7);
  ASSERT_EQ(slow.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome(slow.get()), "aborted");
  // The cancel takes the entry out at once, but the web view's count drops only when the transfer
  // ends, so that is waited for below.
  EXPECT_EQ(running().size(), 0u);
  // The transfer itself stops too, while the server still holds the answer.
  EXPECT_TRUE(ombrels_test::eventually([] { return running().in_flight("main") == 0; }));
  // Released only after the count was checked; otherwise the server's answer, not the cancel,
  // might have ended the transfer.
  db.release();
  set_limits({});
}

TEST(PublicClient, RefusesAPrivateLiteralBeforeSending) {
  // The request lies on the api's own origin and path, so target() accepts it and the private
  // address is the only ground for refusal.
  Page page("https://ombrel.example", "http://10.0.0.1");  // a page that is not local
  EXPECT_EQ(outcome(page.ask(ask_of(1, "http://10.0.0.1/rest/v1/x", "GET"))), refused(kPrivate));
  // Here a name is refused without a lookup: public_target turns away "localhost" itself.
  Page named("https://ombrel.example", "http://localhost:9");
  EXPECT_EQ(outcome(named.ask(ask_of(1, "http://localhost:9/rest/v1/x", "GET"))),
            refused(kPrivate));

  // The client itself holds to it too, without trying to connect.
  auto only = client(false);
  ASSERT_TRUE(only);
  // Calling send directly skips the checks fetch makes first, so this refusal comes from the
  // client.
  auto r = send(**only, {"GET", *base::Url::parse("http://10.0.0.1/rest/v1/x"), {}, {}}, Limits{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("refused: ")) << r.error();
}

TEST(PublicClient, RefusesANameThatResolvesInside) {
  Db db;
  no_proxies();
  // The lookup is replaced, so no DNS is needed. "db.example" gives only loopback; the other name
  // gives a public address first and loopback second, and one inside address must be enough to
  // refuse it.
  Client only{.use_proxy = false,
              .only = PublicOnly([](const std::string& host) -> base::Result<std::vector<Ip>> {
                if (host == "db.example") return std::vector<Ip>{*parse_ip("127.0.0.1")};
                return std::vector<Ip>{*parse_ip("93.184.216.34"), *parse_ip("127.0.0.1")};
              })};
  for (const char* host : {"db.example", "mixed.example"}) {
    auto url = base::Url::parse(std::string("http://") + host + ":" + std::to_string(db.port()) +
                                "/rest/v1/png");
    auto r = send(only, {"GET", *url, {}, {}}, Limits{});
    ASSERT_FALSE(r) << host;
    EXPECT_TRUE(r.error().starts_with("refused: ")) << r.error();
    EXPECT_NE(r.error().find(kPointsInside), std::string::npos) << r.error();
  }
  EXPECT_EQ(db.hits(), 0);
  // The open client reaches the same server.
  auto open = client(true);
  ASSERT_TRUE(open);
  // Shows that the server was reachable, so the refusals above came from the address check and not
  // from a dead port.
  auto r = send(**open, {"GET", *base::Url::parse(db.base() + "/rest/v1/png"), {}, {}}, Limits{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(db.hits(), 1);
}

// The page's call through the dispatcher: the record is read by its own
// reader, the answer reaches the page as JSON.
TEST(Fetch, ThroughTheDispatcher) {
  struct PageCall : desktop_main::Call {
    std::string name;
    json args;
    Caller who;
    std::shared_ptr<app::App> app;
    // The dispatcher takes ownership of the call, so the test keeps no pointer to it and gets the
    // answer through a future taken beforehand.
    std::shared_ptr<std::promise<std::pair<bool, json>>> answered =
        std::make_shared<std::promise<std::pair<bool, json>>>();
    std::string_view command() const override { return name; }
    const json* payload() const override { return &args; }
    Caller caller() const override { return who; }
    std::shared_ptr<app::App> app_state() const override { return app; }
    std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
      return std::nullopt;
    }
    void answer(bool ok, json value) override { answered->set_value({ok, std::move(value)}); }
  };
  // Runs each task at once on the calling thread, so the test needs no runtime of its own.
  struct Inline : desktop_main::Executor {
    void spawn(std::move_only_function<void()> task) override { task(); }
  } inline_runtime;
  desktop_main::Bodies bodies;
  bodies.bind<"api_fetch", &api_fetch>();
  bodies.bind<"api_fetch_cancel", &api_fetch_cancel>();
  const desktop_main::Dispatcher dispatcher(bodies, inline_runtime);

  Db db;
  Page page("http://127.0.0.1:9", db.base());
  auto call = [&](const char* name, json args) {
    auto c = std::make_unique<PageCall>();
    c->name = name;
    c->args = std::move(args);
    c->who = page.caller;
    c->app = page.t.app;
    // Must come before the invoke below, which moves `c` away and leaves it null.
    auto answered = c->answered->get_future();
    EXPECT_TRUE(dispatcher.invoke(std::move(c)));
    EXPECT_EQ(answered.wait_for(20s), std::future_status::ready);
    return answered.get();
  };
  auto [ok, value] = call(
      "api_fetch", {{"ask", {{"id", 1}, {"url", db.base() + "/rest/v1/png"}, {"method", "GET"}}}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["status"], 200);
  EXPECT_EQ(value["statusText"], "OK");
  EXPECT_EQ(value["base64"], true);
  EXPECT_EQ(value["body"], base64(kPng));
  // The id is an unsigned 64-bit number, so -1 cannot be read. The error names the command, and
  // the hit count stays at 1 from the first call.
  std::tie(ok, value) = call(
      "api_fetch", {{"ask", {{"id", -1}, {"url", db.base() + "/rest/v1/png"}, {"method", "GET"}}}});
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("api_fetch"), std::string::npos) << value;
  EXPECT_EQ(db.hits(), 1);
  // Cancelling an id that is not running is no error; the page gets null.
  EXPECT_EQ(call("api_fetch_cancel", {{"id", 5}}), std::pair(true, json(nullptr)));
}

// A server on 93.184.216.7 inside a network namespace, reached by a name the
// public-only client looks up itself: it connects to the checked address.
TEST(PublicClient, ReachesAPublicAddressInANamespace) {
  // The process id keeps test runs at the same time from using one name.
  const std::string ns = "ombrel-api-" + std::to_string(::getpid());
  if (std::system(("ip netns add " + ns + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "network namespaces are not allowed here (ip netns add failed)";
  // Declared as soon as the namespace exists, so it is removed on every return, also when an
  // ASSERT below leaves the test early.
  struct Gone {
    std::string ns;
    ~Gone() { (void)std::system(("ip netns del " + ns).c_str()); }
  } gone{ns};
  // Loopback starts out down in a new namespace. The address is put on it, so the traffic never
  // leaves the machine.
  ASSERT_EQ(std::system(("ip -n " + ns + " link set lo up && ip -n " + ns +
                         " addr add 93.184.216.7/32 dev lo")
                            .c_str()),
            0);
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  no_proxies();

  httplib::Server srv;
  srv.Get("/rest/v1/hi", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("inside " + req.get_header_value("Host"), "text/plain");
  });
  std::promise<int> bound;
  // setns moves only the calling thread, so server and client each get a thread of their own and
  // the test's thread stays outside. The promise is set on failure too, with -1, so the wait for
  // the port cannot hang.
  std::thread server([&] {
    if (::setns(fd, CLONE_NEWNET) != 0) return bound.set_value(-1);
    int port = srv.bind_to_any_port("93.184.216.7");
    bound.set_value(port);
    if (port > 0) srv.listen_after_bind();
  });
  const int port = bound.get_future().get();
  // Stays in place if the asking thread cannot enter the namespace, so the check below fails with
  // a telling message.
  base::Result<Answer> got = base::fail("not sent");
  if (port > 0) {
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
    std::thread asker([&] {
      if (::setns(fd, CLONE_NEWNET) != 0) return;
      Client only{.use_proxy = false,
                  .only = PublicOnly([](const std::string& host) -> base::Result<std::vector<Ip>> {
                    if (host != "db.example") return base::fail("unknown name");
                    return std::vector<Ip>{*parse_ip("93.184.216.7")};
                  })};
      auto url = base::Url::parse("http://db.example:" + std::to_string(port) + "/rest/v1/hi");
      // A proxy in the environment is not used by this client.
      ::setenv("http_proxy", "http://127.0.0.1:9", 1);
      got = send(only, {"GET", *url, {}, {}}, Limits{});
      ::unsetenv("http_proxy");
    });
    // The join makes `got` safe to read here and ends the request before the server stops. The
    // assertions wait until both threads are joined, because returning with a joinable thread
    // would terminate the process.
    asker.join();
    srv.stop();
  }
  server.join();
  ::close(fd);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  // The Host field still carries the name and port, although the connection goes to the address
  // the lookup gave.
  EXPECT_EQ(got->body, "inside db.example:" + std::to_string(port));
}

}  // namespace
}  // namespace api
