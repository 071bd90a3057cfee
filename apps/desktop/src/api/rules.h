#pragma once
// The checks of the fetch proxy, each a pure function of its texts: which
// URLs a page may fetch, which pages and addresses count as local, which
// header fields go out, and how a response body is handed to the page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api.h"
#include "base/result.h"
#include "base/url.h"

namespace api {

// An IPv4 or IPv6 address, in network byte order.
struct Ip {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first four for IPv4
  friend bool operator==(const Ip&, const Ip&) = default;
};
// An address literal ("10.0.0.1", "::1", or "[::1]" as a URL's host), or none.
std::optional<Ip> parse_ip(std::string_view text);
// The address as text, IPv6 in brackets ("[::1]") as a URL and the client's
// fixed addresses write it.
std::string ip_text(const Ip& ip);

// The request URL when it lies on the origin of the `api` base and under its
// "/rest/v1/" or "/auth/v1/" path, with no user name or password; else none.
std::optional<base::Url> target(std::string_view api, std::string_view request);
// Whether a page of this origin stands on this computer or a private network.
bool local_page(std::string_view origin);
// Whether a page that is not local may send to this URL; names other than
// "localhost" are judged when they are looked up.
bool public_target(const base::Url& url);
// Whether the address lies on this computer, a private network, or a range
// that is no one's public address.
bool not_public(const Ip& ip);

// The method trimmed and in upper case, when it is a method token.
std::optional<std::string> method_of(std::string_view method);
// The header fields sent for the page: its pairs without the dropped names,
// then Origin and Referer of the page's origin. The error says which field
// could not be sent.
base::Result<Pairs> headers(const Pairs& pairs, std::string_view origin);
// The most header fields one request may carry.
inline constexpr std::size_t kMaxHeaders = 32'768;

// The response body as the page gets it: the text when it is UTF-8 (false),
// else its base64 (true).
std::pair<std::string, bool> body_of(std::string_view bytes);
std::string base64(std::string_view bytes);
// The registered reason phrase of a status code, "" when it has none.
std::string reason_phrase(long status);
// Response header fields as the page gets them: lower-case names, values as
// UTF-8, the values of one name together in the order the names first came.
Pairs grouped(const Pairs& fields);

// `s` without Unicode white space at either end (invalid UTF-8 is kept).
std::string_view trim_white(std::string_view s);

}  // namespace api
