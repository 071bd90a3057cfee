/*
 * Converts cookies between the framework's record and libsoup's, and picks those that belong to a
 * URL. A leading dot in a domain is kept when reading from the store, but dropped when writing to
 * it and when matching, so ".example.com" and "example.com" act alike there.
 */
#include "vorl/cookie.h"

#include <cmath>

namespace vorl {
namespace {

std::string strip_dot(const std::string& domain) {
  return !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
}

}  // namespace

Cookie cookie_from_store(SoupCookie* c) {
  Cookie out;
  out.name = soup_cookie_get_name(c);
  out.value = soup_cookie_get_value(c);
  const char* domain = soup_cookie_get_domain(c);
  const char* path = soup_cookie_get_path(c);
  out.domain = domain ? domain : "";
  out.path = path ? path : "";
  out.http_only = soup_cookie_get_http_only(c);
  out.secure = soup_cookie_get_secure(c);
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = SameSite::Lax; break;
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = SameSite::Strict; break;
    default: out.same_site = SameSite::None;
  }
  GDateTime* expires = soup_cookie_get_expires(c);
  if (!expires) {
    out.expires = SessionExpiry{};
  } else {
    std::int64_t secs = g_date_time_to_unix(expires);
    // A date outside the range leaves the expiry unset, which callers can tell from the
    // SessionExpiry given to a cookie with no date.
    if (secs >= -377'705'116'800LL && secs <= 253'402'300'799LL) out.expires = ExpiryInstant{secs};
  }
  return out;
}

SoupCookie* cookie_to_store(const Cookie& cookie) {
  std::string domain = cookie.domain ? strip_dot(*cookie.domain) : "";
  std::string path = cookie.path ? *cookie.path : "";
  // The age of -1 makes a session cookie, which it remains unless a max-age or an expiry instant
  // is applied below.
  SoupCookie* c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                  path.c_str(), -1);
  if (cookie.max_age) {
    // The fraction is cut off toward zero: 59.9 becomes 59, and 0.5 becomes 0, which libsoup
    // treats as already expired.
    soup_cookie_set_max_age(c, static_cast<int>(std::trunc(*cookie.max_age)));
  } else if (cookie.expires && std::holds_alternative<ExpiryInstant>(*cookie.expires)) {
    GDateTime* when = g_date_time_new_from_unix_utc(std::get<ExpiryInstant>(*cookie.expires).unix_seconds);
    soup_cookie_set_expires(c, when);
    g_date_time_unref(when);
  }
  if (cookie.secure) soup_cookie_set_secure(c, *cookie.secure);
  if (cookie.http_only) soup_cookie_set_http_only(c, *cookie.http_only);
  // An unset same-site is written as None, so it reads back as None and not as unset.
  SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
  if (cookie.same_site == SameSite::Strict) policy = SOUP_SAME_SITE_POLICY_STRICT;
  if (cookie.same_site == SameSite::Lax) policy = SOUP_SAME_SITE_POLICY_LAX;
  soup_cookie_set_same_site_policy(c, policy);
  return c;
}

std::vector<Cookie> cookies_for(const std::vector<Cookie>& all, const std::string& scheme,
                                const std::optional<std::string>& host_name) {
  std::vector<Cookie> out;
  for (const auto& c : all) {
    bool domain_ok = c.domain ? (host_name && strip_dot(*c.domain) == *host_name) : !host_name;
    bool secure_ok = !c.secure.value_or(false) || scheme == "https" ||
                     (scheme == "http" && host_name == "localhost");
    if (domain_ok && secure_ok) out.push_back(c);
  }
  return out;
}

}  // namespace vorl
