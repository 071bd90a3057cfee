// http::send against a real server on loopback.
#include "http/http.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

namespace http {
namespace {

// Gives each test its own server on its own thread and port, so nothing carries over from one test
// to the next.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests use the environment's proxy by default, which could send these loopback calls
    // elsewhere.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    srv_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // Sends the received Range header back, so a test can check what `send` really asked for.
      res.set_header("X-Seen-Range", req.get_header_value("Range"));
      res.set_content("hello world", "text/plain");
    });
    srv_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("X-Token") + ":" + req.body, "text/plain");
    });
    srv_.Get("/moved",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    srv_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    // Binding before the thread starts means `port_` is set before anything reads it. The system
    // picks a free port.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The wait that follows keeps a test from sending, or `TearDown` from stopping, before the
    // server runs.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // Has to come before the join, since the thread ends only once the server stops listening.
    srv_.stop();
    thread_.join();
  }
  std::string at(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpTest, GetsAndPostsWithHeaders) {
  Request get;
  get.url = at("/hello");
  // Sets the header by hand instead of through `range_from`. Both ends are included, so 0-4 is the
  // five bytes of "hello".
  get.headers = {{"Range", "bytes=0-4"}};
  auto r = send(get);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 206);  // a range request
  EXPECT_EQ(r->body, "hello");
  // Asked for in lower case although the server sends "X-Seen-Range", which covers the lookup
  // without regard to case.
  EXPECT_EQ(r->header("x-seen-range"), "bytes=0-4");
  EXPECT_EQ(r->header("content-type"), "text/plain");

  Request post;
  post.method = "POST";
  post.url = at("/echo");
  post.headers = {{"X-Token", "t1"}, {"Content-Type", "application/json"}};
  post.body = R"({"a":1})";
  r = send(post);
  ASSERT_TRUE(r) << r.error().text;
  // The answer is the token, a colon and the posted body, so one comparison proves that both the
  // header and the body arrived.
  EXPECT_EQ(r->body, R"(t1:{"a":1})");
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
  Request req;
  req.url = at("/moved");
  auto r = send(req);
  ASSERT_TRUE(r);
  // A redirect that is not followed is a normal answer, not an error.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("Location"), "/hello");
  req.follow_redirects = true;
  r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
}

TEST_F(HttpTest, ErrorBodiesAreReadOnlyWhenWanted) {
  Request req;
  req.url = at("/missing");
  auto r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not here");
  // `on_write` now stops at the first part, and `send` still has to report success with the status
  // but an empty body.
  req.read_error_body = false;
  r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "");
}

TEST_F(HttpTest, BodiesGoToASinkThatMayStopThem) {
  Request req;
  req.url = at("/hello");
  std::string got;
  req.on_body = [&](std::string_view part) {
    // Adds up the parts, because a body may arrive in more than one.
    got += part;
    return true;
  };
  auto r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(r->body, "");
  // A sink that refuses the first part ends the transfer early, and that still counts as success.
  req.on_body = [](std::string_view) { return false; };
  EXPECT_TRUE(send(req));
  req.on_body = nullptr;
  // The body is 11 bytes long, so a limit of 5 must fail even though the server answers 200.
  req.max_body = 5;
  r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, Failure::TooLarge);
}

TEST_F(HttpTest, ARangeAsksFromAnOffsetAndTheHeadComesBeforeTheBody) {
  Request req;
  req.url = at("/hello");
  req.range_from = 6;
  std::string seen;
  req.on_head = [&](const Response& head) {
    seen += std::to_string(head.status) + " " + head.header("content-range") + ";";
    return true;
  };
  req.on_body = [&](std::string_view part) {
    seen += part;
    return true;
  };
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().text;
  // Of the 11 bytes, offset 6 leaves positions 6 to 10, "world". The single string also proves the
  // order, with the head written before the body.
  EXPECT_EQ(seen, "206 bytes 6-10/11;world");
  EXPECT_EQ(r->header("x-seen-range"), "bytes=6-");

  // A head that is refused stops the transfer before any body.
  seen.clear();
  // The sink from above is still set and writes to `seen`, so any body that slipped through would
  // show after "206;".
  req.on_head = [&](const Response& head) {
    seen += std::to_string(head.status) + ";";
    return false;
  };
  r = send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(seen, "206;");

  // An answer without a body still shows its head, once.
  seen.clear();
  // The redirect is not followed and has no body, so the head can only be told by `send` after the
  // transfer. A second call would give "302;302;".
  req.url = at("/moved");
  req.range_from.reset();
  req.on_head = [&](const Response& head) {
    seen += std::to_string(head.status) + ";";
    return true;
  };
  r = send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, "302;");
}

TEST_F(HttpTest, FixedAddressesReplaceTheLookup) {
  Request req;
  // Names under .invalid are reserved and never resolve, so success proves that the fixed address
  // was used.
  req.url = "http://server.invalid:" + std::to_string(port_) + "/hello";
  req.resolve = {"server.invalid:" + std::to_string(port_) + ":127.0.0.1"};
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "hello world");
}

TEST_F(HttpTest, OnlyWebAddressesAreFetched) {
  // The first two are refused for their protocol and the last cannot be parsed as an address. All
  // three must end as the same kind of failure.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
    Request req;
    req.url = url;
    auto r = send(req);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().failure, Failure::BadAddress) << url << ": " << r.error().text;
  }
}

}  // namespace
}  // namespace http
