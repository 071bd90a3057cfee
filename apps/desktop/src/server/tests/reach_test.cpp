#include "server/reach.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace server {
namespace {

Reach nothing(Why why) {
  return Reach{Reach::Nothing{"x", why}};
}

TEST(ReachNothing, SortsTransportErrorsIntoClasses) {
  struct Row {
    http::Error error;
    Why why;
  };
  const Row rows[] = {
      {{http::Failure::Connect, "Failed to connect to 127.0.0.1 port 9: Connection refused",
        ECONNREFUSED},
       Why::Refused},
      {{http::Failure::Connect, "Failed to connect: timed out", ETIMEDOUT}, Why::Slow},
      {{http::Failure::NameNotFound, "Could not resolve host: nowhere.invalid", 0}, Why::Name},
      {{http::Failure::Other, "error trying to connect: dns error: no record", 0}, Why::Name},
      {{http::Failure::Other, "Failed to lookup address information", 0}, Why::Name},
      {{http::Failure::Certificate, "SSL peer certificate or SSH remote key was not OK", 0},
       Why::Certificate},
      {{http::Failure::Other, "SSL certificate problem: self-signed certificate", 0},
       Why::Certificate},
      {{http::Failure::TimedOut,
        "Operation timed out after 6001 milliseconds with 0 bytes received", 0},
       Why::Slow},
      {{http::Failure::Connect, "Failed to connect: No route to host", EHOSTUNREACH}, Why::Other},
      {{http::Failure::Other, "Recv failure: Connection reset by peer", ECONNRESET}, Why::Other},
  };
  for (const auto& r : rows) {
    Reach got = Reach::nothing(r.error);
    ASSERT_TRUE(got.is_nothing());
    EXPECT_EQ(std::get<Reach::Nothing>(got.value).why, r.why) << r.error.text;
    EXPECT_EQ(std::get<Reach::Nothing>(got.value).detail, r.error.text);
  }
}

TEST(ReachWords, PicksTheHintByClassAndKindOfHost) {
  const std::string refused =
      "The computer is there, but Ombrel is not running on it at that port. Check the port, and "
      "that Ombrel's "
      "server is started.";
  const std::string certificate =
      "Its https certificate is not trusted on this computer. Ask whoever runs the server.";
  const std::string tailscale =
      "It is a Tailscale address: check that Tailscale is on and signed in on this computer, and "
      "that the server "
      "is on.";
  const std::string local =
      "Check that the server is on, and that this computer is on the same network (or has "
      "Tailscale on, if you "
      "reach it that way).";
  const std::string no_name =
      "No server has that name. Check the spelling, and that this computer is online.";
  const std::string offline = "Check that the server is on, and that this computer is online.";
  struct Row {
    Why why;
    const char* origin;
    const std::string& hint;
  };
  const Row rows[] = {
      {Why::Refused, "http://100.64.0.1", refused},
      {Why::Refused, "https://example.com", refused},
      {Why::Certificate, "https://box.local", certificate},
      {Why::Name, "https://box.tail1234.ts.net", tailscale},
      {Why::Name, "http://my-box:8080", local},
      {Why::Name, "http://box.local", local},
      {Why::Name, "https://example.com", no_name},
      {Why::Name, "http://localhost:3000", no_name},
      {Why::Slow, "http://100.64.0.1", tailscale},
      {Why::Slow, "http://100.127.255.255", tailscale},
      {Why::Slow, "http://100.128.0.1", offline},
      {Why::Slow, "http://100.63.0.1", offline},
      {Why::Slow, "http://192.168.1.20:8080", local},
      {Why::Other, "http://10.1.2.3", local},
      {Why::Other, "http://172.16.0.1", local},
      {Why::Other, "http://172.31.255.1", local},
      {Why::Slow, "http://172.32.0.1", offline},
      {Why::Slow, "http://169.254.3.4", local},
      {Why::Slow, "http://[fe80::1]", offline},
      {Why::Other, "http://localhost", offline},
      {Why::Other, "not an origin", offline},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Reach::words(nothing(r.why), r.origin),
              std::string("Nothing answered at ") + r.origin + ". " + r.hint)
        << r.origin << " " << why_name(r.why);
  EXPECT_EQ(Reach::words(Reach{Reach::NotOmbrel{}}, "https://a.com"),
            "https://a.com answered, but it is not an Ombrel. Check that it is the address you open "
            "Ombrel at in a "
            "browser.");
  EXPECT_EQ(Reach::words(Reach{Reach::TooOld{}}, "https://a.com"),
            "The Ombrel at https://a.com is newer than this app. Get the app again from it.");
}

TEST(ReachDebug, NamesTheVariantAndEscapesTheDetail) {
  EXPECT_EQ(Reach{Reach::NotOmbrel{}}.debug(), "NotOmbrel");
  EXPECT_EQ(Reach{Reach::TooOld{}}.debug(), "TooOld");
  Reach r{Reach::Nothing{"said \"no\"\n\\ \x01", Why::Slow}};
  EXPECT_EQ(r.debug(), "Nothing { detail: \"said \\\"no\\\"\\n\\\\ \\u{1}\", why: Slow }");
}

TEST(OriginOf, TurnsTypedAddressesIntoOrigins) {
  struct Row {
    const char* typed;
    const char* origin;
  };
  const Row rows[] = {
      {"my-box:8080", "http://my-box:8080"},
      {"  Example.COM  ", "http://example.com"},
      {"\xe2\x80\x83https://Example.com:443/a/b?c=d#e\xc2\xa0", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://example.com:80", "http://example.com"},
      {"http://b\xc3\xbc"
       "cher.de",
       "http://xn--bcher-kva.de"},
      {"[::1]:3000", "http://[::1]:3000"},
      {"192.168.0.7", "http://192.168.0.7"},
  };
  for (const auto& r : rows) {
    auto got = origin_of(r.typed);
    ASSERT_TRUE(got) << r.typed << ": " << got.error();
    EXPECT_EQ(*got, r.origin) << r.typed;
  }
}

TEST(OriginOf, SaysWhatIsWrongQuotingTheTrimmedText) {
  struct Row {
    const char* typed;
    const char* error;
  };
  const Row rows[] = {
      {"", "Type the address you open Ombrel at in a browser."},
      {" \t\n\xe3\x80\x80", "Type the address you open Ombrel at in a browser."},
      {" ftp://files.example.com ",
       "ftp://files.example.com is not an http:// or https:// address."},
      {"http://me:secret@example.com", "http://me:secret@example.com is not a web address."},
      {"http://me@example.com", "http://me@example.com is not a web address."},
      {"example.com/?next=http://other", "example.com/?next=http://other is not a web address."},
      {"exa mple.com", "exa mple.com is not a web address."},
      {"http://", "http:// is not a web address."},
      {"mailto://x", "mailto://x is not an http:// or https:// address."},
  };
  for (const auto& r : rows) {
    auto got = origin_of(r.typed);
    ASSERT_FALSE(got) << r.typed;
    EXPECT_EQ(got.error(), r.error);
  }
}

TEST(SameOrigin, ComparesTheSerialisationByteForByte) {
  auto url = [](const char* s) { return *base::Url::parse(s); };
  EXPECT_TRUE(same_origin(url("https://Example.com/a?b"), "https://example.com"));
  EXPECT_FALSE(same_origin(url("https://example.com/"), "https://example.com:443"));
  EXPECT_TRUE(same_origin(url("http://a.com:8080/x"), "http://a.com:8080"));
  EXPECT_FALSE(same_origin(url("http://a.com:8080/x"), "http://a.com"));
  EXPECT_FALSE(same_origin(url("https://a.com/"), "http://a.com"));
  EXPECT_TRUE(same_origin(url("data:text/html,hi"), "null"));
  EXPECT_TRUE(same_origin(url("file:///etc/passwd"), "null"));
}

}  // namespace
}  // namespace server
