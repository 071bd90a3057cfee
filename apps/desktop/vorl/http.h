#pragma once
// The request and response records passed between the web-view host and the
// app's URL-scheme and script-message handlers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The frame that sent a script message. Messages from a sub-frame carry that
// frame's own URL and origin, so a check can never take them for the top page.
struct SendingFrame {
  std::string url;
  std::string origin;
  bool main_frame = true;
};

struct Request {
  std::string method = "GET";
  std::string uri;
  std::string version = "HTTP/1.1";
  Headers headers;  // names compare case-insensitively; a name may repeat
  std::string body;
  std::optional<SendingFrame> frame;  // set for script messages only
  // A script message longer than the bound: its whole length (in UTF-16
  // code units, as the page had it) when `body` holds only its first part.
  std::optional<std::size_t> cut;

  // First value of the header `name` (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpVersion { Http09, Http10, Http11, Http2, Http3 };

struct Response {
  int status = 200;
  HttpVersion version = HttpVersion::Http11;
  Headers headers;
  std::string body;
};

// Whether `method` is an HTTP method token.
bool valid_method(std::string_view method);
// Whether `name` is an HTTP header name token.
bool valid_header_name(std::string_view name);
// Whether `value` holds no control character other than tab.
bool valid_header_value(std::string_view value);
// Visible ASCII (0x20..0x7E) or tab only.
bool visible_ascii(std::string_view value);
// Whether a request record can be made from these parts (URI, method, headers).
bool valid_request(const Request& request);

// The headers a response is delivered with: "content-type" from the first
// Content-Type value, "content-length" from the body, then every header of the
// response under its lower-case name (later values replace earlier ones);
// values that are not visible ASCII are left out.
Headers delivered_headers(const Response& response);

std::string version_text(HttpVersion version);

}  // namespace vorl
