/*
 * Turns event values into single-line JSON objects and builds error events from messages and
 * rejected input. to_line visits the variant, writes the event name first and then appends the
 * fields through one Writer, with each string passing through quote. Event::error shortens its
 * message and runs the input through echo before either can reach an output line.
 */
#include "protocol/event.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "text/text.h"

namespace toast::protocol {
namespace {

// Bytes of 0x80 and above are copied unchanged, so the result is valid JSON only when `s` is valid
// UTF-8.
void quote(std::string& out, std::string_view s) {
  out += '"';
  // The loop variable is unsigned because a signed char would make those bytes negative, and the
  // test against 0x20 would then catch them.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

struct Writer {
  std::string out;
  // The comma comes before the key, so this may run only after start has written the first member.
  void key(std::string_view k) {
    out += ',';
    quote(out, k);
    out += ':';
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    quote(out, v);
  }
};

const char* how_name(How how) {
  switch (how) {
    case How::User: return "user";
    case How::Timeout: return "timeout";
    case How::Closed: return "closed";
    case How::Pushed: return "pushed";
  }
  return "user";
}

}  // namespace

std::string Event::to_line() const {
  Writer w;
  w.out.reserve(128);
  auto start = [&](std::string_view name) {
    w.out += "{\"event\":";
    quote(w.out, name);
  };
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Ready>) {
          start("ready");
          w.text("version", e.version);
          w.key("protocol");
          w.out += std::to_string(e.protocol);
          w.key("platform");
          quote(w.out, e.platform);
          w.key("supported");
          w.out += e.supported ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Posted>) {
          start("posted");
          w.text("id", e.id);
        } else if constexpr (std::is_same_v<T, ActionEvent>) {
          start("action");
          w.text("id", e.id);
          w.text("action", e.action);
        } else if constexpr (std::is_same_v<T, Click>) {
          start("click");
          w.text("id", e.id);
        } else if constexpr (std::is_same_v<T, Dismiss>) {
          start("dismiss");
          w.text("id", e.id);
          w.text("how", how_name(e.how));
        } else if constexpr (std::is_same_v<T, Cards>) {
          start("cards");
          w.key("ids");
          w.out += '[';
          for (std::size_t i = 0; i < e.ids.size(); ++i) {
            if (i) w.out += ',';
            quote(w.out, e.ids[i]);
          }
          w.out += ']';
        } else {
          // Error is the one alternative left here. A new alternative needs its own branch above,
          // or it ends up in this one.
          start("error");
          w.text("message", e.message);
          if (e.id) w.text("id", *e.id);
          if (e.command) w.text("command", *e.command);
        }
      },
      value);
  w.out += '}';
  return w.out;
}

Event Event::error(std::string_view message, std::optional<std::string_view> input) {
  Error e{text::bound(message, 400), std::nullopt, std::nullopt};
  if (input) e.command = echo(*input);
  return Event{std::move(e)};
}

std::string echo(std::string_view bytes) {
  // 800 bytes have room for 200 characters of four bytes each. The cut can split a character, so
  // sanitize has to run after it.
  std::string decoded = base::utf8::sanitize(bytes.substr(0, std::min<std::size_t>(bytes.size(), 800)));
  std::string out;
  std::size_t kept = 0;
  bool more = false;
  for (std::size_t i = 0; i < decoded.size();) {
    std::size_t begin = i;
    char32_t c = base::utf8::next(decoded, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // The test comes after the control character filter, so control characters that follow the
    // 200th kept character do not cause a mark.
    if (kept == 200) {
      more = true;
      break;
    }
    out.append(decoded, begin, i - begin);
    ++kept;
  }
  if (more) out += "\u2026";
  return out;
}

std::string bound(std::string_view text, std::size_t n) { return text::bound(text, n); }

}  // namespace toast::protocol
