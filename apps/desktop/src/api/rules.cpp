#include "api/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "base/utf8.h"
#include "http/http.h"

namespace api {
namespace {

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence `s` (already cut to one character), or
// a value that is no white space when it is not well formed.
char32_t decode(std::string_view s) {
  if (!base::utf8::valid(s)) return 0xFFFD;
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

bool token_char(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c != '\0' && token_char(static_cast<unsigned char>(c));
  });
}

bool field_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != 0x09) || c == 0x7F;
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with_label(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix);
}

// A domain without its trailing dots, in lower case.
std::string bare_domain(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return lower(host);
}

// The special-purpose ranges of the IANA IPv4 and IPv6 address registries
// that are not globally reachable, the exceptions inside them that are, and
// the forms that carry an IPv4 address. The longest prefix that matches an
// address decides; an address no row matches is public.
enum class Verdict : std::uint8_t { Refused, Public, ByIpv4 };
struct Range {
  const char* prefix;
  unsigned bits;
  Verdict verdict;
  unsigned v4_at = 12;  // for ByIpv4: where the IPv4 address begins
};

constexpr Range kIpv4[] = {
    {"0.0.0.0", 8, Verdict::Refused},        // this network
    {"10.0.0.0", 8, Verdict::Refused},       // private use
    {"100.64.0.0", 10, Verdict::Refused},    // shared address space
    {"127.0.0.0", 8, Verdict::Refused},      // loopback
    {"169.254.0.0", 16, Verdict::Refused},   // link local
    {"172.16.0.0", 12, Verdict::Refused},    // private use
    {"192.0.0.0", 24, Verdict::Refused},     // IETF protocol assignments
    {"192.0.0.9", 32, Verdict::Public},      // port control protocol anycast
    {"192.0.0.10", 32, Verdict::Public},     // traversal using relays anycast
    {"192.0.2.0", 24, Verdict::Refused},     // documentation
    {"192.168.0.0", 16, Verdict::Refused},   // private use
    {"198.18.0.0", 15, Verdict::Refused},    // benchmarking
    {"198.51.100.0", 24, Verdict::Refused},  // documentation
    {"203.0.113.0", 24, Verdict::Refused},   // documentation
    {"224.0.0.0", 4, Verdict::Refused},      // multicast: no one's unicast address
    {"240.0.0.0", 4, Verdict::Refused},      // reserved, and the limited broadcast
};

constexpr Range kIpv6[] = {
    {"::", 96, Verdict::Refused},           // unspecified, loopback, IPv4-compatible
    {"::ffff:0:0", 96, Verdict::ByIpv4},    // IPv4-mapped
    {"::ffff:0:0:0", 96, Verdict::ByIpv4},  // IPv4-translated
    {"64:ff9b::", 96, Verdict::ByIpv4},     // IPv4/IPv6 translation
    {"64:ff9b:1::", 48, Verdict::Refused},  // local-use IPv4/IPv6 translation
    {"100::", 64, Verdict::Refused},        // discard only
    {"100:0:0:1::", 64, Verdict::Refused},  // dummy prefix
    {"2001::", 23, Verdict::Refused},       // IETF protocol assignments
    {"2001::", 32, Verdict::Refused},       // Teredo: the client behind it is unknown
    {"2001:1::1", 128, Verdict::Public},    // port control protocol anycast
    {"2001:1::2", 128, Verdict::Public},    // traversal using relays anycast
    {"2001:1::3", 128, Verdict::Public},    // DNS-SD service registration anycast
    {"2001:3::", 32, Verdict::Public},      // automatic multicast tunnelling
    {"2001:4:112::", 48, Verdict::Public},  // AS112
    {"2001:20::", 28, Verdict::Public},     // ORCHIDv2
    {"2001:30::", 28, Verdict::Public},     // drone remote ID
    {"2001:db8::", 32, Verdict::Refused},   // documentation
    {"2002::", 16, Verdict::ByIpv4, 2},     // 6to4
    {"3fff::", 20, Verdict::Refused},       // documentation
    {"5f00::", 16, Verdict::Refused},       // segment routing
    {"fc00::", 7, Verdict::Refused},        // unique local
    {"fe80::", 10, Verdict::Refused},       // link local
    {"fec0::", 10, Verdict::Refused},       // site local (deprecated)
    {"ff00::", 8, Verdict::Refused},        // multicast
};

struct Parsed {
  std::array<std::uint8_t, 16> bytes{};
  unsigned bits;
  Verdict verdict;
  unsigned v4_at;
};

template <std::size_t N>
std::vector<Parsed> parsed(const Range (&table)[N], int family) {
  std::vector<Parsed> out;
  for (const Range& r : table) {
    Parsed p{{}, r.bits, r.verdict, r.v4_at};
    inet_pton(family, r.prefix, p.bytes.data());
    out.push_back(p);
  }
  return out;
}

bool starts_with_prefix(const std::uint8_t* a, const Parsed& p) {
  const unsigned whole = p.bits / 8, rest = p.bits % 8;
  if (std::memcmp(a, p.bytes.data(), whole) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (p.bytes[whole] & mask);
}

// The row with the longest prefix that `a` starts with, if any.
const Parsed* longest(const std::vector<Parsed>& table, const std::uint8_t* a) {
  const Parsed* best = nullptr;
  for (const Parsed& p : table)
    if (starts_with_prefix(a, p) && (!best || p.bits > best->bits)) best = &p;
  return best;
}

bool not_public_v4(const std::uint8_t* a) {
  static const auto table = parsed(kIpv4, AF_INET);
  const Parsed* row = longest(table, a);
  return row && row->verdict == Verdict::Refused;
}

// The host of a parsed URL as an address, when it is one.
std::optional<Ip> host_ip(const base::Url& url) {
  if (url.host_kind() != base::HostKind::Ipv4 && url.host_kind() != base::HostKind::Ipv6)
    return std::nullopt;
  return parse_ip(url.hostname());
}

// The names a page may not set: the app, or the client, decides them.
constexpr std::string_view kDropped[] = {
    "host",
    "upgrade",
    "trailer",
    "connection",
    "keep-alive",
    "content-length",
    "transfer-encoding",
    "accept-encoding",
    "expect",
    "te",
    "origin",
    "referer",
    "cookie",
    "proxy-authorization",
};

}  // namespace

std::string_view trim_white(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = std::min(lead_length(static_cast<unsigned char>(s.front())), s.size());
    if (!white(decode(s.substr(0, n)))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (!white(decode(s.substr(start)))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::optional<Ip> parse_ip(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string s(text);
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const Ip& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return ip.v6 ? "[" + std::string(buf) + "]" : std::string(buf);
}

bool not_public(const Ip& ip) {
  const std::uint8_t* b = ip.bytes.data();
  if (!ip.v6) return not_public_v4(b);
  static const auto table = parsed(kIpv6, AF_INET6);
  const Parsed* row = longest(table, b);
  if (!row) return false;
  if (row->verdict == Verdict::ByIpv4) return not_public_v4(b + row->v4_at);
  return row->verdict == Verdict::Refused;
}

std::optional<base::Url> target(std::string_view api, std::string_view request) {
  auto base = base::Url::parse(trim_white(api));
  if (!base) return std::nullopt;
  auto url = base::Url::parse(request);
  if (!url) return std::nullopt;
  if (url->scheme() != "https" && url->scheme() != "http") return std::nullopt;
  const std::string origin = url->origin();
  if (origin == "null" || origin != base->origin()) return std::nullopt;
  if (url->has_credentials()) return std::nullopt;
  std::string b = base->pathname();
  while (!b.empty() && b.back() == '/') b.pop_back();
  const std::string path = url->pathname();
  if (!path.starts_with(b + "/rest/v1/") && !path.starts_with(b + "/auth/v1/")) return std::nullopt;
  return std::move(*url);
}

bool local_page(std::string_view origin) {
  auto url = base::Url::parse(origin);
  if (!url || url->host_kind() == base::HostKind::None || url->host_kind() == base::HostKind::Empty)
    return false;
  if (auto ip = host_ip(*url)) return not_public(*ip);
  const std::string name = bare_domain(url->hostname());
  if (name.empty() || name.find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".localhost", ".local", ".lan", ".home.arpa", ".internal",
                                  // the names a mesh VPN gives the machines of its networks
                                  ".ts.net"})
    if (ends_with_label(name, suffix)) return true;
  return false;
}

bool public_target(const base::Url& url) {
  if (url.host_kind() == base::HostKind::None || url.host_kind() == base::HostKind::Empty)
    return false;
  if (auto ip = host_ip(url)) return !not_public(*ip);
  const std::string name = bare_domain(url.hostname());
  if (name.empty()) return true;
  return name != "localhost" && !ends_with_label(name, ".localhost");
}

std::optional<std::string> method_of(std::string_view method) {
  std::string m(trim_white(method));
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!token(m)) return std::nullopt;
  return m;
}

base::Result<Pairs> headers(const Pairs& pairs, std::string_view origin) {
  Pairs out;
  for (const auto& [raw, value] : pairs) {
    std::string name = lower(trim_white(raw));
    if (std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) continue;
    if (!token(name)) return base::fail("The field name \"" + name + "\" is not a token.");
    if (!field_value(value))
      return base::fail("The value of \"" + name + "\" holds a control character.");
    // Room stays for Origin and Referer.
    if (out.size() + 3 > kMaxHeaders) return base::fail("The request has too many header fields.");
    out.emplace_back(std::move(name), value);
  }
  const std::string o(origin);
  if (!field_value(o)) return base::fail("The page's origin holds a control character.");
  out.emplace_back("origin", o);
  out.emplace_back("referer", o + "/");
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::pair<std::string, bool> body_of(std::string_view bytes) {
  if (base::utf8::valid(bytes)) return {std::string(bytes), false};
  return {base64(bytes), true};
}

std::string reason_phrase(long status) {
  const std::string words = http::status_words(status);
  const std::string code = std::to_string(status) + " ";
  return words.starts_with(code) ? words.substr(code.size()) : "";
}

Pairs grouped(const Pairs& fields) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : fields) {
    std::string n = lower(name);
    auto [it, fresh] = values.try_emplace(n);
    if (fresh) order.push_back(n);
    it->second.push_back(base::utf8::sanitize(value));
  }
  Pairs out;
  for (const auto& n : order)
    for (auto& v : values[n]) out.emplace_back(n, std::move(v));
  return out;
}

}  // namespace api
