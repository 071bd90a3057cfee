/*
 * Sorts failed attempts to reach a server, words them for the person, and reduces a typed address
 * to its origin. Reach::nothing turns a client error into a Why; Reach::words then picks the
 * sentence from that Why and, where the cause says little about the remedy, from the kind of host
 * in the origin. origin_of is a separate path that trims, completes, parses and checks the text,
 * giving the origin form that same_origin compares with. Nothing here keeps state between calls.
 */
#include "server/reach.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

namespace server {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Where the server probably sits, which selects the hint. It is distinct from base::HostKind,
// which tells the form of the host.
enum class HostKind { Tailscale, Local, Other };

HostKind kind_of_host(std::string_view origin) {
  auto url = base::Url::parse(origin);
  if (!url || !url->has_host()) return HostKind::Other;
  const std::string& host = url->hostname();
  switch (url->host_kind()) {
    case base::HostKind::Ipv4: {
      // The zeros keep both numbers defined should sscanf match fewer than two.
      unsigned a = 0, b = 0;
      std::sscanf(host.c_str(), "%u.%u", &a, &b);
      if (a == 100 && b >= 64 && b <= 127) return HostKind::Tailscale;
      if (a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) ||
          (a == 169 && b == 254))
        return HostKind::Local;
      return HostKind::Other;
    }
    case base::HostKind::Domain: {
      // The dot is part of the suffix, so "box.ts.net" matches and "notts.net" does not.
      if (host.ends_with(fmt::format(".{}", kMagicDnsSuffix))) return HostKind::Tailscale;
      if (host.ends_with(".local")) return HostKind::Local;
      // A bare name such as "nas" is normally resolved by the local network. "localhost" is left
      // out because the advice about sharing a network makes no sense for it.
      if (host.find('.') == std::string::npos && host != "localhost") return HostKind::Local;
      return HostKind::Other;
    }
    default:
      return HostKind::Other;
  }
}

// The escaped string literal of the debug form: quotes, backslashes and
// control characters escaped, everything else as it is.
std::string in_quotes(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for < 0x20; as
    // unsigned they fall through and UTF-8 text stays readable.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  return out + "\"";
}

// The White_Space characters beyond ASCII; ASCII's are tab to carriage return and space.
constexpr std::string_view kSpaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                        "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                        "\u2029", "\u202F", "\u205F", "\u3000"};

// The length of a white-space character at the start or the end of `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r')) return 1;
  for (auto sp : kSpaces)
    if (s.starts_with(sp)) return sp.size();
  return 0;
}
// Compares whole encoded characters, never a lone last byte. "à" is C3 A0 and ends in the same
// byte as the no-break space C2 A0, yet it must not be cut.
std::size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  char last = s.back();
  if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
  for (auto sp : kSpaces)
    if (s.ends_with(sp)) return sp.size();
  return 0;
}

// The result is a view into the caller's text and lives no longer than that. Text made only of
// white space comes back empty.
std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string_view why_name(Why why) {
  // With no default case, compilers can warn when a new Why is not handled; the return after the
  // switch covers a value outside the enum.
  switch (why) {
    case Why::Name:
      return "Name";
    case Why::Refused:
      return "Refused";
    case Why::Slow:
      return "Slow";
    case Why::Certificate:
      return "Certificate";
    case Why::Other:
      return "Other";
  }
  return "Other";
}

Reach Reach::nothing(const http::Error& error) {
  Nothing n{error.text, Why::Other};
  // The client reports one layer: the socket call's errno comes first, then
  // its text, then its own sorting of the failure.
  if (error.os_error == ECONNREFUSED) {
    n.why = Why::Refused;
  } else if (error.os_error == ETIMEDOUT) {
    n.why = Why::Slow;
  } else {
    // The order decides when several signs are present: name, then certificate, then time-out. A
    // timed-out error whose text mentions a certificate is therefore reported as Certificate.
    std::string text = lower(error.text);
    if (text.find("dns error") != std::string::npos ||
        text.find("failed to lookup") != std::string::npos ||
        error.failure == http::Failure::NameNotFound)
      n.why = Why::Name;
    else if (text.find("certificate") != std::string::npos ||
             error.failure == http::Failure::Certificate)
      n.why = Why::Certificate;
    else if (error.timed_out())
      n.why = Why::Slow;
  }
  return Reach{std::move(n)};
}

std::string Reach::words(const Reach& reach, std::string_view origin) {
  if (std::holds_alternative<NotOmbrel>(reach.value))
    return fmt::format(
        "{} answered, but it is not an Ombrel. Check that it is the address you open Ombrel at in a "
        "browser.",
        origin);
  if (std::holds_alternative<TooOld>(reach.value))
    return fmt::format("The Ombrel at {} is newer than this app. Get the app again from it.",
                       origin);
  // Both other alternatives have returned above, so std::get cannot throw here.
  Why why = std::get<Nothing>(reach.value).why;
  std::string_view hint;
  if (why == Why::Refused) {
    hint =
        "The computer is there, but Ombrel is not running on it at that port. Check the port, and "
        "that "
        "Ombrel's server is started.";
  } else if (why == Why::Certificate) {
    hint = "Its https certificate is not trusted on this computer. Ask whoever runs the server.";
  } else {
    switch (kind_of_host(origin)) {
      case HostKind::Tailscale:
        hint =
            "It is a Tailscale address: check that Tailscale is on and signed in on this computer, "
            "and "
            "that the server is on.";
        break;
      case HostKind::Local:
        hint =
            "Check that the server is on, and that this computer is on the same network (or has "
            "Tailscale on, if you reach it that way).";
        break;
      case HostKind::Other:
        hint =
            why == Why::Name
                ? "No server has that name. Check the spelling, and that this computer is online."
                : "Check that the server is on, and that this computer is online.";
        break;
    }
  }
  return fmt::format("Nothing answered at {}. {}", origin, hint);
}

std::string Reach::debug() const {
  if (std::holds_alternative<NotOmbrel>(value)) return "NotOmbrel";
  if (std::holds_alternative<TooOld>(value)) return "TooOld";
  const auto& n = std::get<Nothing>(value);
  return fmt::format("Nothing {{ detail: {}, why: {} }}", in_quotes(n.detail), why_name(n.why));
}

base::Result<std::string> origin_of(std::string_view typed) {
  std::string_view trimmed = trim_unicode(typed);
  if (trimmed.empty()) return base::fail("Type the address you open Ombrel at in a browser.");
  // Without the prefix, "example.com:8080" would be read as the scheme "example.com" followed by a
  // path.
  std::string address = trimmed.find("://") != std::string_view::npos
                            ? std::string(trimmed)
                            : "http://" + std::string(trimmed);
  auto url = base::Url::parse(address);
  if (!url) return base::fail("{} is not a web address.", trimmed);
  if (url->scheme() != "http" && url->scheme() != "https")
    return base::fail("{} is not an http:// or https:// address.", trimmed);
  if (!url->has_host() || url->has_credentials())
    return base::fail("{} is not a web address.", trimmed);
  return url->origin();
}

bool same_origin(const base::Url& address, std::string_view origin) {
  return address.origin() == origin;
}

}  // namespace server
