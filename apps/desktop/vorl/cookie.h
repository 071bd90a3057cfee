#pragma once
// The framework's cookie record and its conversions to and from the cookie
// store's own cookies (libsoup's SoupCookie, which WebKitGTK stores).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <libsoup/soup.h>

namespace vorl {

struct SessionExpiry {
  bool operator==(const SessionExpiry&) const = default;
};
// Whole seconds since 1970, UTC.
struct ExpiryInstant {
  std::int64_t unix_seconds = 0;
  bool operator==(const ExpiryInstant&) const = default;
};
using Expiry = std::variant<SessionExpiry, ExpiryInstant>;

enum class SameSite { Strict, Lax, None };

struct Cookie {
  std::string name, value;
  std::optional<std::string> domain, path;
  std::optional<Expiry> expires;
  std::optional<double> max_age;  // seconds
  std::optional<bool> secure, http_only;
  std::optional<SameSite> same_site;
  bool operator==(const Cookie&) const = default;
};

// A record from the store's cookie: name, value, domain and path always set,
// secure and http-only always set, same-site from its policy, expiry from its
// date (none: a session cookie; outside the years -9999..9999: unset).
Cookie cookie_from_store(SoupCookie* cookie);

// A new store cookie from a record (caller frees it with soup_cookie_free).
// The domain loses one leading "."; a max-age wins over an expiry instant.
SoupCookie* cookie_to_store(const Cookie& cookie);

// The cookies of `all` that belong to a URL with this scheme and host name
// (none for an IP-address host): the domain without one leading "." equals the
// host byte for byte, and a secure cookie only for https or http://localhost.
std::vector<Cookie> cookies_for(const std::vector<Cookie>& all, const std::string& scheme,
                                const std::optional<std::string>& host_name);

}  // namespace vorl
