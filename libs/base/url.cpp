/*
 * Parses web addresses with the state machine of the URL Standard, resolves them against a base
 * and prints them again, and also encodes and decodes form data. Url::parse cleans the input and
 * hands it to UrlParser::run, which moves an index over the bytes and fills a Url with parts that
 * are already encoded. Hosts go through set_host to parse_host, which settles their kind and
 * normal form. Because of that, href and the part getters only join strings and encode nothing
 * again. Errors travel up as short reasons, which Url::parse sets into a sentence with the
 * address.
 */
#include "base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace base {
namespace {

// Plain range tests do not depend on the locale and are well defined for bytes from 0x80 up, which
// are negative where char is signed.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The caller must have checked is_hex first, as any other character gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Bytes outside 0x20 to 0x7E are escaped in every set, so each byte of a non-ASCII character is.
// Testing them first also keeps a NUL away from strchr, which would match it to the end of the
// list.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](const char* chars) { return std::strchr(chars, c) != nullptr; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?`{}^/:;=@[\\]|");
    case EncodeSet::Component:
      return any(" \"#<>?`{}^/:;=@[\\]|$%&+,");
    case EncodeSet::Form:
      return any(" \"#<>?`{}^/:;=@[\\]|$%&+,!'()~");
  }
  return true;
}

// Works byte by byte, so callers may pass a character in pieces: "é" becomes "%C3%A9" either way.
// Only the Component and Form sets hold "%", so with the others an escape already in the text
// passes unchanged instead of being escaped twice.
void append_encoded(std::string& out, std::string_view text, EncodeSet set,
                    bool space_as_plus = false) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // This comes before the set lookup because the Form set holds the space as well and would turn
    // it into "%20".
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// Forbidden in any host; a domain also forbids C0 controls, "%" and DEL.
bool forbidden_host_char(char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
bool forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// The result has at least one part, so callers may use back() freely: "" gives one empty part and
// "1.2." gives "1", "2" and "". The parts point into the argument and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Reached when nothing follows the prefix: a bare "0x" counts as zero. A lone "0" is too short
  // to have a prefix and is read as decimal.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap lies above 2^32, the largest limit parse_ipv4 tests, and is small enough that the
    // next multiplication still fits in 64 bits. A long run of digits therefore cannot wrap round
    // to a small value.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already too large
  }
  return value;
}

// Decides whether a domain has to be an IPv4 address, by its last part and ignoring one trailing
// dot. "foo.09" counts because "09" is all digits, although it is not valid octal, so parse_ipv4
// then refuses it; "a.1x" does not count and stays a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave, so its limit is 256 to the power
  // of 5 minus the count. In "1.256" it may go up to 2^24, and 2^24 + 256 is the address 1.0.1.0.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string serialize_ipv4(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the piece just after "::", or -1 while none has been seen. A second "::" is refused
  // because the lengths of the two gaps could not be told apart.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The increment leaves one zero piece for the "::" itself, which thus stands for at least one
    // piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so the index goes back to read them again as
      // decimal.
      p -= static_cast<std::size_t>(length);
      // The dotted form fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = in[p] - '0';
          // -1 means no digit has been read yet. A zero followed by another digit is refused, so
          // "02" is not valid here, though parse_ipv4 would read it as octal.
          if (ipv4_piece == -1)
            ipv4_piece = n;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168, which is c0a8. The
        // index moves on after the second and the fourth.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that does not come.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end and leaves zeros in the gap. "1::2" gives a[0] =
    // 1, a[2] = 2, piece 3 and compress 2, so one swap puts the 2 into a[7]. Without "::" exactly
    // eight pieces must have been read.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier piece its own ":" is already written and one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  return out + "]";
}

struct Host {
  HostKind kind;
  std::string text;
};

// A bracket marks IPv6 under any scheme, and the kind of scheme decides the rest. An opaque host
// is only checked and escaped, so "EXAMPLE.com" keeps its capitals there, whereas special schemes
// decode and map the name.
Result<Host> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("the IPv6 address is not closed by \"]\"");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail("the IPv6 address is not valid");
    return Host{HostKind::Ipv6, serialize_ipv6(*v6)};
  }
  if (not_special) {
    for (char c : input)
      if (forbidden_host_char(c)) return fail("the host holds the character \"{}\"", c);
    std::string out;
    append_encoded(out, input, EncodeSet::C0Control);
    return Host{HostKind::Opaque, out};
  }
  std::string domain = utf8::sanitize(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail("the IPv4 address is not valid");
    return Host{HostKind::Ipv4, serialize_ipv4(*v4)};
  }
  return Host{HostKind::Domain, *ascii};
}

// Input may write the drive as "C:" or "C|", but the path stores only the colon form. Checks on a
// stored path pass normalized as true.
bool windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The letter counts only as a whole segment, so "C:/x" and "C:" match while "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Dots are recognised in escaped form too, since "%2e" would otherwise slip past the removal of
// dot segments.
bool single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}
bool double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline.
std::string clean_input(std::string_view in) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size());
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // The parser thus works on well-formed UTF-8, with a stray byte already turned into U+FFFD.
  return utf8::sanitize(out);
}

}  // namespace

// The name must be in lower case already, as the parser stores it. For these schemes a backslash
// counts as a slash in the parser, and all but "file" need a host.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus) {
  std::string out;
  append_encoded(out, text, set, space_as_plus);
  return out;
}

FormPairs form_decode(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  // Using <= lets the loop end by itself: after the last piece start is one past the size. An
  // empty query makes one round, whose piece is empty and skipped.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view seq = query.substr(start, amp - start);
    start = amp + 1;
    if (seq.empty()) continue;
    std::size_t eq = seq.find('=');
    // Without "=" the position is npos, so the whole piece becomes the name and the value stays
    // empty.
    std::string name(seq.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : seq.substr(eq + 1));
    // Plus signs are replaced before the escapes are decoded, so an escaped plus survives:
    // "a+b=c%2Bd" gives "a b" and "c+d".
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    pairs.emplace_back(utf8::sanitize(percent_decode(name)), utf8::sanitize(percent_decode(value)));
  }
  return pairs;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so an empty string here can only mean the first pair.
    if (!out.empty()) out += '&';
    append_encoded(out, utf8::sanitize(name), EncodeSet::Form, true);
    out += '=';
    append_encoded(out, utf8::sanitize(value), EncodeSet::Form, true);
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool plain = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  // Plain ASCII names need no more than lower case and skip the costly mapping.
  if (plain) {
    out = ascii_lower(domain);
    // Punycode labels still go through the mapping, which checks them.
    for (auto label : split_dots(out))
      if (label.starts_with("xn--")) plain = false;
  }
  if (!plain) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once, on the first call that needs it, and shared after that. Later calls leave
    // status untouched at success, so the null test is what reports an opening that failed before.
    // The nontransitional options keep letters such as "ß" instead of rewriting them to "ss".
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        uidna_close);
    if (U_FAILURE(status) || !idna) return fail("the international domain name cannot be mapped");
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string buf(domain.size() * 4 + 64, '\0');
    status = U_ZERO_ERROR;
    int32_t n =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               buf.data(), static_cast<int32_t>(buf.size()), &info, &status);
    // On overflow the call returns the length it needs, so a second try with a buffer of that size
    // fits. The status must be reset because ICU functions do nothing when handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buf.assign(static_cast<std::size_t>(n) + 1, '\0');
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                 buf.data(), static_cast<int32_t>(buf.size()), &info, &status);
    }
    // Browsers check neither hyphens nor DNS lengths.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
      return fail("the domain name \"{}\" is not valid", domain);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  // The mapping drops some characters, such as the soft hyphen, so a name that had text may end up
  // empty.
  if (out.empty()) return fail("the host is empty");
  // The check runs on the mapped name because the mapping can turn other characters into forbidden
  // ASCII ones.
  for (char c : out)
    if (forbidden_domain_char(c)) return fail("the host holds a character that no host may hold");
  return out;
}

// The basic URL parser of the standard, without state overrides.
class UrlParser {
 public:
  // The base may be null. It is kept as a pointer and must outlive the call to run.
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };
  // Lies outside 0 to 255, the range at() returns for real bytes, so a NUL in the input is not
  // taken for the end.
  static constexpr int kEof = -1;

  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size()
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // Past the end this gives an empty view, where substr would throw.
  std::string_view from_here() const {
    return static_cast<std::size_t>(p_) < in_.size()
               ? std::string_view(in_).substr(static_cast<std::size_t>(p_))
               : std::string_view{};
  }
  bool special() const { return special_scheme(url_.scheme_); }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }
  // The kind of host depends on the scheme, so scheme_ must be set before this is called.
  Status set_host(std::string_view text) {
    auto host = parse_host(text, !special());
    if (!host) return std::unexpected(host.error());
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->text);
    return {};
  }

  std::string in_;
  const Url* base_;
  Url url_;
  // Signed, because the parser steps back to -1 when it starts over from the first byte.
  std::ptrdiff_t p_ = 0;
};

Result<Url> UrlParser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The loop moves on after each round, so a state that does --p_ hands the same character to the
  // next state. The end of input gets a round of its own as kEof, in which the current state
  // finishes what it has buffered.
  for (p_ = 0;; ++p_) {
    int c = at(p_);
    // At the end ch is a NUL too, so tests on ch must also look at c.
    char ch = c == kEof ? '\0' : static_cast<char>(c);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_alpha(ch)) {
          buffer += lower(ch);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;
      case State::Scheme:
        if (c != kEof && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
          buffer += lower(ch);
        } else if (ch == ':' && c != kEof) {
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            // With the same scheme as the base, "http:rel" is read as relative. Against an https
            // base the same text would instead name the host "rel".
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            // With no slash after the scheme, as in "mailto:x", the path is one string kept in
            // path_[0]. It is created here because the OpaquePath state appends to it.
            url_.opaque_path_ = true;
            url_.path_.assign(1, "");
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme was not one, as in "x/../y", so all of the input is read
          // again as a relative reference.
          p_ = -1;
        }
        break;
      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment may be
        // put on it: "#x" works with "mailto:a@b" and "x" does not.
        if (!base_ || (base_->opaque_path_ && c != '#')) return fail("it has no scheme");
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;
      case State::Relative:
        // Set before special() is asked, since that looks at this scheme.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path drops the base's query and last segment, so "y" against "/b/c?q" gives
            // "/b/y". An empty reference does not get here and keeps both path and query.
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;
      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The reference starts at the root, so only the authority is taken over and the path
          // stays empty.
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/')
          ++p_;
        else
          --p_;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An earlier "@" turns out to be part of the credentials. For "us@er:p@h" the second
          // round handles "%40er:p", giving the user "us%40er" and the password "p".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon divides user and password; later ones are escaped into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_,
                           std::string_view(&b, 1), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("it has credentials but no host");
          // No "@" follows, so the buffer was the host and is read again. It holds raw input
          // bytes, and its size plus one, with the loop's own step, leads back to its first byte.
          p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += ch;
        }
        break;
      case State::Host:
        // Inside brackets colons belong to the IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("it has a port but no host");
          if (auto ok = set_host(buffer); !ok) return std::unexpected(ok.error());
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer.empty()) return fail("it has no host");
          if (buffer.empty()) {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
          } else if (auto ok = set_host(buffer); !ok) {
            return std::unexpected(ok.error());
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += ch;
        }
        break;
      case State::Port:
        if (c != kEof && is_digit(ch)) {
          buffer += ch;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // A colon with no digits after it is accepted and sets no port.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the number cannot overflow. Leading zeros do no harm:
              // "0080" is 80.
              if (port > 65535) return fail("its port is larger than 65535");
            }
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return fail("its port is not a number");
        }
        break;
      case State::File:
        // Set again here because a relative reference against a file base arrives without a scheme
        // of its own.
        url_.scheme_ = "file";
        url_.host_kind_ = HostKind::Empty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that brings its own drive letter replaces the whole base path; any other
            // replaces its last segment.
            if (!starts_with_drive_letter(from_here()))
              shorten_path();
            else
              url_.path_.clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            if (!starts_with_drive_letter(from_here()) && !base_->path_.empty() &&
                windows_drive_letter(base_->path_[0], true))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::Path;
          --p_;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
            state = State::PathStart;
          } else {
            if (auto ok = set_host(buffer); !ok) return std::unexpected(ok.error());
            // A file address on localhost is the same as one with no host, so the name is dropped.
            if (url_.host_ == "localhost") {
              url_.host_kind_ = HostKind::Empty;
              url_.host_.clear();
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += ch;
        }
        break;
      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;
      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special() && c == '\\');
          if (double_dot(buffer)) {
            shorten_path();
            // A ".." at the very end leaves an empty segment, so that "/a/b/.." becomes "/a/" with
            // its slash.
            if (!slash) url_.path_.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url_.path_.emplace_back();
          } else if (!single_dot(buffer)) {
            // A leading "C|" is stored as "C:", the form the later checks on the stored path
            // expect.
            if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer))
              buffer[1] = ':';
            // Empty segments are kept, so "a//b" keeps both slashes. A "." followed by a slash
            // takes none of these branches and adds nothing.
            url_.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          // The buffer holds escaped text, but "%" itself is not escaped here, so a "%2e" from the
          // input still reaches the dot checks.
          append_encoded(buffer, std::string_view(&ch, 1), EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(url_.path_[0], std::string_view(&ch, 1), EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == '#' || c == kEof) {
          // The apostrophe is escaped only for special schemes, so "?b'" becomes "?b%27" under
          // http and stays as it is under foo.
          append_encoded(*url_.query_, buffer,
                         special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer += ch;
        }
        break;
      case State::Fragment:
        if (c != kEof)
          append_encoded(*url_.fragment_, std::string_view(&ch, 1), EncodeSet::Fragment);
        break;
    }
    // A state that stepped back at the end reads the last character again.
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  // A member is not moved by a plain return, so it takes std::move. That leaves the parser good
  // for one run only.
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  std::string cleaned = clean_input(input);
  auto url = UrlParser(cleaned, base).run();
  if (!url) return fail("\"{}\" is not a valid web address: {}.", cleaned, url.error());
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed even when the input is absolute, and a bad one fails the call with an error
  // that quotes the base.
  auto b = parse(base);
  if (!b) return std::unexpected(b.error());
  return parse(input, &*b);
}

bool Url::special() const {
  return special_scheme(scheme_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

// A stored port is one that differs from the scheme's default, so a default port does not show up
// here.
std::string Url::host() const {
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  // Each segment brings its own slash: one empty segment prints "/", and "a" with an empty one
  // prints "/a/".
  for (const auto& seg : path_) out += "/" + seg;
  return out;
}

std::string Url::search() const {
  // An empty query gives "" here, while href still writes its "?"; the fragment works the same
  // way.
  return query_ && !query_->empty() ? "?" + *query_ : "";
}
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : "";
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path that starts with an empty segment would print as "//" and read back
    // as a host. The segments "" and "p" therefore give "sc:/.//p", and parsing that drops the dot
    // again.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp")
    return scheme_ + "://" + host();
  return "null";
}

}  // namespace base
