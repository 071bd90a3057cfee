#pragma once
// Web addresses parsed and serialised the way browsers do it (the WHATWG URL
// Standard): special schemes, IPv4 and IPv6 hosts, international domain names
// through ICU's UTS #46 mapping, percent-encoding, origins, and form-encoded
// queries. The parts that setters of a browser's URL object need (state
// overrides) are left out: an address here is parsed once and then read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// What the host of a parsed address is.
enum class HostKind : std::uint8_t {
  None,    // no host at all ("mailto:x", "sms:1")
  Empty,   // an empty host ("file:///etc")
  Domain,  // an ASCII domain, lower case, international names in their xn-- form
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special scheme, kept percent-encoded as written
};

class Url {
 public:
  // Parses `input` as an absolute address, or as a reference against `base`.
  // The error names what is wrong ("... is not a valid web address: ...").
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The whole address, as a browser's `href` gives it.
  std::string href() const;
  // The ASCII serialisation of the origin: "https://example.com:8443", or
  // "null" for an opaque origin (file, data, about, and other schemes).
  std::string origin() const;

  // The pieces, as a browser's URL object names them.
  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  HostKind host_kind() const { return host_kind_; }
  // The serialised host (IPv6 in brackets), "" when there is none.
  const std::string& hostname() const { return host_; }
  // The hostname with ":port" when the port is not the scheme's default.
  std::string host() const;
  // The port only when it is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port when none is written.
  std::optional<std::uint16_t> port_or_default() const;
  std::string pathname() const;
  // "?query" or "" (also for an empty query); likewise "#fragment" or "".
  std::string search() const;
  std::string hash() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool has_host() const { return host_kind_ != HostKind::None; }
  bool special() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments; one element holding all of an opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), none for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool special_scheme(std::string_view scheme);

// The percent-encode sets of the standard; each also encodes every byte
// outside printable ASCII.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  Form
};

// `text` (UTF-8) with every byte of the set written as %XX (upper-case hex);
// with `space_as_plus`, a space becomes "+" (form encoding).
std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus = false);
// Every "%XX" with two hex digits becomes its byte; anything else is kept.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: the name-value pairs of a query (without
// its "?"), and the query text of a list of pairs. Decoded bytes that are not
// UTF-8 become U+FFFD.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs form_decode(std::string_view query);
std::string form_encode(const FormPairs& pairs);

// The ASCII form of a domain name by UTS #46 (no hyphen or length checks, as
// browsers do); an error when the name cannot be mapped.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace base
