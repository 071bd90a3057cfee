// The host's conversions and rules that need no window.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vorl/cookie.h"
#include "vorl/download_name.h"
#include "vorl/error.h"
#include "vorl/geometry.h"
#include "vorl/http.h"
#include "vorl/mouse.h"
#include "vorl/trusted.h"

namespace fs = std::filesystem;
using vorl::Error;
using K = vorl::Error::Kind;

namespace {

// Each row pairs an error with its user-facing text and its debug form. The two need not carry the
// same details: RpcScriptError("m", "p") shows only "m" in its text but both in debug, and
// SenderError("x") has a fixed text with "x" in debug alone. Kinds made with simple have a debug
// form that is just the kind's name.
TEST(Errors, EveryTextAndDebugForm) {
  struct Case {
    Error e;
    std::string text, debug;
  } cases[] = {
      {Error::simple(K::InitScriptError), "Failed to initialize the script", "InitScriptError"},
      {Error::with(K::RpcScriptError, "m", "p"), "Bad RPC request: m ((1))", "RpcScriptError(\"m\", \"p\")"},
      {Error::with(K::NulError, "nul byte found"), "nul byte found", "NulError(\"nul byte found\")"},
      {Error::with(K::ReceiverError, "receiving on a closed channel"), "receiving on a closed channel", "ReceiverError(\"receiving on a closed channel\")"},
      {Error::with(K::SenderError, "x"), "sending on a closed channel", "SenderError(\"x\")"},
      {Error::simple(K::MessageSender), "Failed to send the message", "MessageSender"},
      {Error::io(Error::IoKind::TimedOut, "timed out waiting for cookies response"),
       "IO error: timed out waiting for cookies response",
       "Io(Custom { kind: TimedOut, error: \"timed out waiting for cookies response\" })"},
      {Error::with(K::HttpError, "invalid header"), "invalid header", "HttpError(\"invalid header\")"},
      {Error::simple(K::ProxyEndpointCreationFailed), "Failed to create proxy endpoint", "ProxyEndpointCreationFailed"},
      {Error::with(K::WindowHandleError, "unavailable"), "unavailable", "WindowHandleError(\"unavailable\")"},
      {Error::simple(K::UnsupportedWindowHandle), "the window handle kind is not supported", "UnsupportedWindowHandle"},
      {Error::with(K::Utf8Error, "bad"), "bad", "Utf8Error(\"bad\")"},
      {Error::simple(K::NotMainThread), "not on the main thread", "NotMainThread"},
      {Error::simple(K::CustomProtocolTaskInvalid), "Custom protocol task is invalid.", "CustomProtocolTaskInvalid"},
      {Error::with(K::UrlSchemeRegisterError, "http"),
       "Failed to register URL scheme: http, could be due to invalid URL scheme or the scheme is already registered.",
       "UrlSchemeRegisterError(\"http\")"},
      {Error::with(K::DuplicateCustomProtocol, "app"), "Duplicate custom protocol 'app' registered on the WebViewBuilder", "DuplicateCustomProtocol(\"app\")"},
      {Error::with(K::ContextDuplicateCustomProtocol, "app"), "Duplicate custom protocol 'app' registered on the same web context on Linux", "ContextDuplicateCustomProtocol(\"app\")"},
      {Error::with(K::UrlParse, "relative URL without a base"), "relative URL without a base", "UrlParse(\"relative URL without a base\")"},
      {Error::simple(K::DataStoreInUse), "data store is currently opened", "DataStoreInUse"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the others.
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.text(), c.text);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // An io error gives its message alone as the source, without the "IO error: " prefix of its
  // text; an error with nothing beneath it gives an empty string.
  EXPECT_EQ(Error::io(Error::IoKind::Other, "disk").source(), "disk");
  EXPECT_EQ(Error::simple(K::NotMainThread).source(), "");
}

// The headers a scheme response is delivered with are derived from the ones it was given. An empty
// body without headers still gets a content-length of 0.
TEST(SchemeResponses, HeaderRules) {
  vorl::Response r;
  r.body = "";
  EXPECT_EQ(vorl::delivered_headers(r), (vorl::Headers{{"content-length", "0"}}));
  // Five headers go in and three come out: names are lower-cased, X-Bad is dropped for its
  // non-ASCII value, and of the two spellings of x-twice the later value "b" stays. The given
  // length of 99 is kept although the body has 5 bytes.
  r.body = "hello";
  r.headers = {{"Content-Type", "text/html"}, {"X-Bad", "caf\xC3\xA9"}, {"Content-Length", "99"},
               {"X-Twice", "a"}, {"x-twice", "b"}};
  EXPECT_EQ(vorl::delivered_headers(r),
            (vorl::Headers{{"content-type", "text/html"}, {"content-length", "99"}, {"x-twice", "b"}}));
}

// Starting from one valid request, each copy breaks a single part, so a failure points at one
// rule.
TEST(SchemeRequests, InvalidRecordsAreRecognised) {
  vorl::Request ok;
  ok.uri = "app://localhost/index.html";
  EXPECT_TRUE(vorl::valid_request(ok));
  auto bad_method = ok;
  bad_method.method = "GE T";
  auto bad_value = ok;
  // A control character makes a header value invalid; the tab further down is the exception that
  // must pass.
  bad_value.headers = {{"X-A", "a\x01"}};
  auto bad_name = ok;
  bad_name.headers = {{"X A", "a"}};
  auto bad_uri = ok;
  // The space is in the host part of the address.
  bad_uri.uri = "app://local host/";
  auto tab_value = ok;
  tab_value.headers = {{"X-A", "a\tb"}};
  for (const auto& r : {bad_method, bad_value, bad_name, bad_uri}) EXPECT_FALSE(vorl::valid_request(r)) << r.uri;
  EXPECT_TRUE(vorl::valid_request(tab_value));
}

// The destination is a path inside the folder that is not taken yet, whatever the suggested name
// looks like.
TEST(Downloads, FreeNamesInTheFolder) {
  std::string tmpl = (fs::temp_directory_path() / "vorl-dl-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  // The names have to exist on disk, since a name is taken when its file is there. Each stream is
  // a temporary, closed at the end of its statement.
  for (auto name : {"report.pdf", "report (1).pdf", "archive.tar.gz", ".profile"}) std::ofstream(dir / name) << "x";
  struct Case {
    std::string suggested, want;
  } cases[] = {
      {"report.pdf", "report (2).pdf"},   {"archive.tar.gz", "archive (1).tar.gz"},
      {".profile", " (1).profile"},       {"../../etc/passwd", "passwd"},
      {"new.txt", "new.txt"},             {"noext", "noext"},
      {"..", "download"},
  };
  // report.pdf and report (1).pdf are taken, so the result is report (2).pdf. The number goes
  // before the first dot, which gives archive (1).tar.gz, and for .profile, with nothing before
  // its dot, " (1).profile". Of a path only the last part is kept, and "..", which leaves no
  // usable name, becomes "download".
  for (const auto& c : cases) EXPECT_EQ(vorl::download_destination(dir, c.suggested), dir / c.want) << c.suggested;
  fs::remove_all(dir);
}

// Cookies are selected by scheme and host; an absent host is a case of its own.
TEST(Cookies, ForUrlMatchesHostAndSecurity) {
  auto cookie = [](std::string name, std::optional<std::string> domain, bool secure) {
    vorl::Cookie c;
    c.name = std::move(name);
    c.domain = std::move(domain);
    c.secure = secure;
    return c;
  };
  // One cookie for each rule: a leading dot, a subdomain, a secure one, a secure one for
  // localhost, and one with no domain.
  std::vector<vorl::Cookie> all = {cookie("dot", ".example.com", false), cookie("sub", "a.example.com", false),
                                   cookie("sec", "example.com", true), cookie("local", "localhost", true),
                                   cookie("nodomain", std::nullopt, false)};
  auto names = [](const std::vector<vorl::Cookie>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) out.push_back(c.name);
    return out;
  };
  // The leading dot is ignored in the comparison, so "dot" matches example.com, while the cookie
  // of a.example.com does not. Over plain http "sec" drops out.
  EXPECT_EQ(names(vorl::cookies_for(all, "https", "example.com")), (std::vector<std::string>{"dot", "sec"}));
  EXPECT_EQ(names(vorl::cookies_for(all, "http", "example.com")), (std::vector<std::string>{"dot"}));
  // localhost is exempt from the https requirement, so its secure cookie is returned over http.
  EXPECT_EQ(names(vorl::cookies_for(all, "http", "localhost")), (std::vector<std::string>{"local"}));
  // Without a host only the cookie without a domain matches.
  EXPECT_EQ(names(vorl::cookies_for(all, "http", std::nullopt)), (std::vector<std::string>{"nodomain"}));
}

TEST(Cookies, ConversionsBothWays) {
  vorl::Cookie c;
  c.name = "sid";
  c.value = "42";
  c.domain = ".example.com";
  c.path = "/app";
  c.secure = true;
  c.http_only = true;
  c.same_site = vorl::SameSite::Lax;
  c.expires = vorl::ExpiryInstant{1'900'000'000};
  // The caller owns the SoupCookie and frees it. The cookie read back is compared after that, so
  // it must hold its own copies.
  SoupCookie* s = vorl::cookie_to_store(c);
  // The conversion drops the leading dot, so the domain does not come back as it was given.
  EXPECT_STREQ(soup_cookie_get_domain(s), "example.com");
  vorl::Cookie back = vorl::cookie_from_store(s);
  soup_cookie_free(s);
  EXPECT_EQ(back.domain, "example.com");
  EXPECT_EQ(back.path, "/app");
  EXPECT_EQ(back.expires, vorl::Expiry(vorl::ExpiryInstant{1'900'000'000}));
  EXPECT_EQ(back.same_site, vorl::SameSite::Lax);
  EXPECT_EQ(back.secure, true);

  // A cookie with neither a maximum age nor an instant is a session cookie. Reading it back also
  // fills in what was never set: same_site becomes None and the domain an empty string.
  vorl::Cookie session;
  session.name = "s";
  session.max_age = std::nullopt;
  s = vorl::cookie_to_store(session);
  back = vorl::cookie_from_store(s);
  soup_cookie_free(s);
  EXPECT_EQ(back.expires, vorl::Expiry(vorl::SessionExpiry{}));
  EXPECT_EQ(back.same_site, vorl::SameSite::None);
  EXPECT_EQ(back.domain, "");

  vorl::Cookie aged = session;
  // Both kinds of expiry are set, with an instant one second after the epoch, so the result tells
  // which one was used.
  aged.max_age = 60.7;
  aged.expires = vorl::ExpiryInstant{1};
  s = vorl::cookie_to_store(aged);
  // The date belongs to the cookie, so it is read before the cookie is freed; the current time is
  // a separate object with its own unref.
  GDateTime* exp = soup_cookie_get_expires(s);
  ASSERT_NE(exp, nullptr);
  GDateTime* now = g_date_time_new_now_utc();
  // The difference is in microseconds, hence the division. Two seconds of tolerance cover the
  // fraction and the time the test takes.
  EXPECT_NEAR(g_date_time_difference(exp, now) / 1e6, 60, 2);  // max-age wins over the instant
  g_date_time_unref(now);
  soup_cookie_free(s);
}

TEST(Geometry, FramesRoundAndClamp) {
  using namespace vorl;
  // Logical values are used as they are, whatever the scale factor.
  EXPECT_EQ(frame_from_rect(Rect{LogicalPosition{10, 20}, LogicalSize{300, 200}}, 2), (Frame{10, 20, 300, 200}));
  // Physical values are divided by the scale of 2 and halves round away from zero: 21 gives 10.5
  // and then 11, -3 gives -1.5 and then -2, and 601 gives 300.5 and then 301.
  EXPECT_EQ(frame_from_rect(Rect{PhysicalPosition{21, -3}, PhysicalSize{601, 400}}, 2), (Frame{11, -2, 301, 200}));
  // Values outside the target type are clamped: 1e12 stops at the largest value, a negative size
  // becomes 0, and so does NaN.
  EXPECT_EQ(frame_from_rect(Rect{LogicalPosition{1e12, std::nan("")}, LogicalSize{-5, 1e12}}, 1),
            (Frame{INT32_MAX, 0, 0, UINT32_MAX}));
}

TEST(MouseButtons, ScriptText) {
  vorl::MouseButtonEvent e;
  // Releasing button 4 goes forward in the history. Coordinates are written in their shortest
  // form, 120.5 and 30, without trailing zeros.
  e.press = false;
  e.button = 4;
  e.x = 120.5;
  e.y = 30;
  std::string s = vorl::create_js_mouse_event(e);
  EXPECT_NE(s.find("document.elementFromPoint(120.5,30) ?? document.documentElement;"), std::string::npos);
  EXPECT_NE(s.find("new MouseEvent('mouseup', { view: window, button: 4, buttons: 0, x: 120.5, y: 30,"), std::string::npos);
  EXPECT_NE(s.find("screenX: window.screenX + 120.5"), std::string::npos);
  EXPECT_NE(s.find("window.history.forward()"), std::string::npos);
  // The same button pressed must not navigate, or one click would act twice.
  e.press = true;
  EXPECT_EQ(vorl::create_js_mouse_event(e).find("history"), std::string::npos);
  EXPECT_EQ(vorl::shortest_number(0.1), "0.1");
}

// The pins are kept behind free functions, not in an object, so what is pinned here stays for the
// rest of the process.
TEST(Trusted, OnlyTheLoopbackHostAtItsPort) {
  std::string cert = "DER-A";
  vorl::trusted::trust_local_certificate("127.0.0.2", 1, "DER-X");
  vorl::trusted::trust_local_certificate("127.0.0.1", 1, "");
  vorl::trusted::trust_local_certificate("127.0.0.1", 47311, cert);
  EXPECT_TRUE(vorl::trusted::is_pinned("127.0.0.1", 47311, cert));
  EXPECT_FALSE(vorl::trusted::is_pinned("127.0.0.1", 47312, cert));
  EXPECT_FALSE(vorl::trusted::is_pinned("127.0.0.1", 47311, "DER-B"));
  // Hosts are compared as text: localhost does not count as 127.0.0.1.
  EXPECT_FALSE(vorl::trusted::is_pinned("localhost", 47311, cert));
  EXPECT_FALSE(vorl::trusted::is_pinned("127.0.0.2", 1, "DER-X"));
  // 47311 + 65536 is 112847, which cut to 16 bits would be 47311 again. The port therefore has to
  // be compared at full width.
  EXPECT_FALSE(vorl::trusted::is_pinned("127.0.0.1", 47311 + 65536, cert));
  // Without a port the pin holds at any port, even for numbers no real port can have.
  vorl::trusted::trust_local_certificate("127.0.0.1", std::nullopt, "DER-ANY");
  EXPECT_TRUE(vorl::trusted::is_pinned("127.0.0.1", 70000, "DER-ANY"));
  EXPECT_TRUE(vorl::trusted::is_pinned("127.0.0.1", -1, "DER-ANY"));
}

}  // namespace
