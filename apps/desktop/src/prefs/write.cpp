// Writing `prefs.json`: every key in its fixed order, absent values as null,
// two-space indents, and numbers in their shortest round-trip form.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.h"
#include "prefs/prefs.h"

namespace prefs {
namespace {

// Appends s as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so multi-byte
// characters stay readable in the file.
void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : base::utf8::sanitize(s)) {
    // Plain char may be signed; without the cast, a byte such as 0xC3 could be negative and pass
    // for a control character below.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

// Takes the shortest digits that read back as the same double, then lays them out itself: plain
// decimals for middling sizes, an exponent for the rest.
std::string format_number(double v) {
  if (!std::isfinite(v)) return "null";  // never stored: the reader refuses such numbers
  // Zero compares equal to -0.0, so the sign bit has to tell them apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars yields the shortest round-trip digits; that is at most 24
  // characters, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The exponent carries its sign, as in "+03", which atoi accepts.
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;   // 10^(kk-1) <= |v| < 10^kk
  // For 1280 the digits are "128" and exp10 is 3, so kk is 4 and k is 1; for 123456.75 they are
  // "12345675" and 5, so kk is 6 and k is -2.
  int k = kk - length;  // |v| = digits * 10^k
  // A whole number of up to 16 digits: 1280 is "128", one zero and ".0". 1e16 has kk 17 and goes
  // to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here k is negative, so at least one digit is left after the point: 123456.75 is split after
    // its sixth digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 1e-5 has kk -4, so four zeros go before the digit, giving 0.00001; 1e-6 has kk -5 and takes
    // the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // Printed afresh to drop the plus sign and the zero padding: "1e-07" becomes 1e-7.
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

// A pretty printer that writes one member or element per line.
class Writer {
 public:
  std::string out;

  // Each open needs its matching close, since the depth of firsts_ sets the indent.
  void open(char bracket) {
    out += bracket;
    firsts_.push_back(true);
  }
  void close(char bracket) {
    // A container that got no member closes on the same line, as [] or {}. The level is popped
    // before the newline so that the bracket lines up with the line that opened it.
    bool empty = firsts_.back();
    firsts_.pop_back();
    if (!empty) newline();
    out += bracket;
  }
  // Starts the next member of an object.
  void key(std::string_view k) {
    // Needs an open bracket, because next() looks at the innermost level. The value must follow
    // directly.
    next();
    put_string(out, k);
    out += ": ";
  }
  // Starts the next element of a list.
  void element() { next(); }

  // One member holding a plain value.
  void field(std::string_view k, const std::string& s) {
    key(k);
    put_string(out, s);
  }
  void field(std::string_view k, const std::optional<std::string>& s) {
    key(k);
    if (s)
      put_string(out, *s);
    else
      null();
  }
  void field(std::string_view k, bool b) {
    key(k);
    out += b ? "true" : "false";
  }
  void field(std::string_view k, double d) {
    key(k);
    out += format_number(d);
  }
  void field(std::string_view, const char*) = delete;  // would pick the bool overload
  void null() { out += "null"; }

 private:
  void next() {
    // The comma is written before every member but the first, so none trails after the last.
    if (!firsts_.back()) out += ',';
    firsts_.back() = false;
    newline();
  }
  void newline() {
    out += '\n';
    out.append(2 * firsts_.size(), ' ');
  }
  // One entry per open bracket, innermost last; true until that level gets its first member.
  std::vector<bool> firsts_;
};

// Writes only the value, so the caller writes the key first; an absent frame becomes null.
void put_frame(Writer& w, const std::optional<Frame>& f) {
  if (!f) return w.null();
  w.open('{');
  w.field("x", f->x);
  w.field("y", f->y);
  w.field("width", f->width);
  w.field("height", f->height);
  w.close('}');
}

void put_remembered_list(Writer& w, const std::vector<account::Remembered>& list) {
  w.open('[');
  for (const auto& m : list) {
    w.element();
    w.open('{');
    w.field("name", m.name);
    w.field("address", m.address);
    w.close('}');
  }
  w.close(']');
}

}  // namespace

// The calls below are the file's key order. Reordering them changes the written form, which the
// tests compare exactly, and parts it from the order in which the reader takes a list by position.
std::string write(const Prefs& p) {
  Writer w;
  w.open('{');
  w.field("server", p.server);
  w.field("keepService", p.keep_service);
  w.field("autostartSet", p.autostart_set);
  w.key("mainFrame");
  put_frame(w, p.main_frame);
  w.key("meters");
  w.open('{');
  w.key("frame");
  put_frame(w, p.meters.frame);
  w.field("pinned", p.meters.pinned);
  w.field("open", p.meters.open);
  w.close('}');
  w.field("laterVersion", p.later_version);
  w.key("voice");
  w.open('{');
  w.field("on", p.voice.on);
  w.field("key", p.voice.key);
  w.field("mode", p.voice.mode);
  w.field("model", p.voice.model);
  w.field("mic", p.voice.mic);
  w.field("language", p.voice.language);
  w.close('}');
  w.key("others");
  w.open('[');
  for (const auto& o : p.others) {
    w.element();
    w.open('{');
    w.field("origin", o.origin);
    w.field("name", o.name);
    w.close('}');
  }
  w.close(']');
  w.field("ownSessions", p.own_sessions);
  w.key("seenOrgs");
  w.open('{');
  for (const auto& [origin, orgs] : p.seen_orgs) {  // std::map: ascending byte order
    w.key(origin);
    w.open('[');
    for (const auto& org : orgs) {
      w.element();
      w.open('{');
      w.field("id", org.id);
      w.field("name", org.name);
      w.close('}');
    }
    w.close(']');
  }
  w.close('}');
  w.key("account");
  if (p.account) {
    w.open('{');
    w.field("email", p.account->email);
    w.key("ombrels");
    put_remembered_list(w, p.account->ombrels);
    w.close('}');
  } else {
    w.null();
  }
  w.field("ombrelsAsked", p.ombrels_asked);
  w.key("toRemember");
  put_remembered_list(w, p.to_remember);
  w.field("firstBeside", p.first_beside);
  w.key("toForget");
  w.open('[');
  for (const auto& f : p.to_forget) {
    w.element();
    w.open('{');
    w.field("home", f.home);
    w.field("whole", f.whole);
    w.close('}');
  }
  w.close(']');
  w.field("openAt", p.open_at);
  w.close('}');
  // A member of a local is not moved by itself on return, so the move spares a copy of the text.
  return std::move(w.out);
}

}  // namespace prefs
