#include "api/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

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

bool not_public_v4(const std::uint8_t* a) {
  const unsigned x = a[0], y = a[1], z = a[2];
  return x == 0 || x == 10 || (x == 100 && y >= 64 && y <= 127) || x == 127 ||
         (x == 169 && y == 254) || (x == 172 && y >= 16 && y <= 31) ||
         (x == 192 && y == 0 && z == 0) || (x == 192 && y == 168) ||
         (x == 198 && (y == 18 || y == 19)) || x >= 224;
}

bool zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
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
  if (zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) return not_public_v4(b + 12);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zero(b + 4, 8))
    return not_public_v4(b + 12);
  return zero(b, 12) || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC ||
         b[0] == 0xFF;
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
