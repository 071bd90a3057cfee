#pragma once
// Reaching a server: the outcome of a failed reach, the words the person reads
// about it, and the origin of an address the person typed.
//
// The server module owns what the app reads of servers: reaching them, their
// app file (server/server_file.h) and the strict reading of such records
// (server/strict_json.h).
// Tier: foundation — uses only other foundation modules.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "base/url.h"
#include "http/http.h"

namespace server {

// Why nothing usable answered.
enum class Why : std::uint8_t {
  Name = 0,         // the name did not resolve
  Refused = 1,      // the connection was refused
  Slow = 2,         // a time-out
  Certificate = 3,  // the server's certificate was not accepted
  Other = 4,
};

struct Reach {
  // Nothing usable answered: the connection, the name, TLS or the time-out failed.
  struct Nothing {
    std::string detail;  // the HTTP client's own text, for the log only
    Why why = Why::Other;
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  // Something answered at the origin, but not with this product's app file.
  struct NotOmbrel {
    friend bool operator==(const NotOmbrel&, const NotOmbrel&) = default;
  };
  // The server's app file is of a newer format than this app reads.
  struct TooOld {
    friend bool operator==(const TooOld&, const TooOld&) = default;
  };

  std::variant<Nothing, NotOmbrel, TooOld> value;

  // The Nothing for one transport error of the HTTP client.
  static Reach nothing(const http::Error& error);
  // One or two sentences for the person; never uses the detail.
  static std::string words(const Reach& reach, std::string_view origin);

  // The form used in log lines: `NotOmbrel`, `TooOld`, or
  // `Nothing { detail: "…", why: Slow }`.
  std::string debug() const;

  bool is_nothing() const { return std::holds_alternative<Nothing>(value); }
  friend bool operator==(const Reach&, const Reach&) = default;
};

std::string_view why_name(Why why);

// The ASCII origin of an address the person typed ("example.com:8080" becomes
// "http://example.com:8080"), or the sentence that says what is wrong with it.
base::Result<std::string> origin_of(std::string_view typed);

// Whether `address` has exactly the origin `origin` (its ASCII serialisation,
// compared byte for byte; an opaque origin is "null").
bool same_origin(const base::Url& address, std::string_view origin);

// Tailscale's MagicDNS names end in a dot and this suffix.
inline constexpr std::string_view kMagicDnsSuffix = "ts.net";

}  // namespace server
