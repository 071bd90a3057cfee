/*
 * Checks the parts of a request and builds the header list a response is delivered with. Methods
 * and header names share one token test, while header values have two: a looser one for requests
 * and a stricter one for delivery. Names are compared or stored through lower-casing, so case does
 * not matter to lookups.
 */
#include "vorl/http.h"

#include <algorithm>
#include <cctype>

#include <glib.h>

namespace vorl {
namespace {

bool tchar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

bool token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tchar(c); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Replaces in place, so a name keeps its first position. The match is exact, so callers pass names
// already in lower case.
void set(Headers& headers, std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

bool valid_method(std::string_view method) { return token(method); }
bool valid_header_name(std::string_view name) { return token(name); }

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // As unsigned, bytes from 0x80 up pass this test even where char is signed; visible_ascii
    // refuses them.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

bool valid_request(const Request& request) {
  // A URI is printable ASCII without spaces; anything else must be percent-encoded.
  if (std::any_of(request.uri.begin(), request.uri.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
      }))
    return false;
  // This reads up to the first NUL; the check above has already refused a URI containing one.
  if (!g_uri_is_valid(request.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return false;
  if (!valid_method(request.method)) return false;
  return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return valid_header_name(h.first) && valid_header_value(h.second);
  });
}

Headers delivered_headers(const Response& response) {
  Headers out;
  for (const auto& [n, v] : response.headers) {
    if (iequals(n, "content-type")) {
      if (visible_ascii(v)) set(out, "content-type", v);
      // Stops at the first Content-Type even when its value was unusable, so a later one is not
      // tried in this loop.
      break;
    }
  }
  set(out, "content-length", std::to_string(response.body.size()));
  // This pass also revisits content-type and content-length, so the response's own visible values
  // replace those set above. Two headers X-A: 1 and x-a: 2 leave one entry, x-a with 2.
  for (const auto& [n, v] : response.headers)
    if (visible_ascii(v)) set(out, lower(n), v);
  return out;
}

std::string version_text(HttpVersion version) {
  switch (version) {
    case HttpVersion::Http09: return "HTTP/0.9";
    case HttpVersion::Http10: return "HTTP/1.0";
    case HttpVersion::Http11: return "HTTP/1.1";
    case HttpVersion::Http2: return "HTTP/2.0";
    case HttpVersion::Http3: return "HTTP/3.0";
  }
  return "HTTP/1.1";
}

}  // namespace vorl
