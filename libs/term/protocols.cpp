/*
 * Splits a pane's output into plain text for the engine and events for the recognised escape
 * sequences, wherever the reads happen to cut the stream. feed looks for each ESC, hold keeps an
 * unfinished sequence for the next call, and handle turns a finished one into an event, leaving
 * OSC 99 to osc99, which gathers chunks by id. Text before a recognised sequence is handed over
 * before its event, so the sink sees both in stream order. Reads must be fed in that order too,
 * since the held bytes, the skipping state, the open notices and the graphics reader carry over
 * between calls.
 */
#include "term/protocols.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "base/utf8.h"
#include "term/base64.h"

namespace vsl_term::protocols {
namespace {

constexpr std::array<std::string_view, 5> kOurs = {"9;", "99;", "777;", "1337;File=", "7879;image="};
constexpr std::array<std::string_view, 7> kSounds = {"system", "silent", "error", "warn", "warning", "info", "question"};
constexpr std::array<std::string_view, 6> kIcons = {"warn", "info", "help", "error", "warning", "question"};
constexpr std::array<std::string_view, 3> kOccasions = {"always", "unfocused", "invisible"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The first `n` characters of well-formed UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// Whether `so_far` is a beginning of one of our prefixes, or begins with one.
bool may_be_ours(std::string_view so_far) {
  // Both directions count: "1337;Fi" may still grow into a prefix, and "9;hello" already has one.
  // An empty `so_far` begins every prefix, so a lone ESC "]" is held, while "0;title" is let
  // through at once.
  for (auto p : kOurs)
    if (so_far.starts_with(p) || p.starts_with(so_far)) return true;
  return false;
}

// Where a sequence's payload ends, looking from `from`: its BEL, or the ESC
// of ESC "\"; `after` is then the first byte past the end.
std::size_t find_end(std::string_view text, std::size_t from, std::size_t& after) {
  // An ESC in the last byte does not match, as its "\" may come with the next read. When no end is
  // found, `after` is left as it was.
  for (std::size_t k = from; k < text.size(); ++k) {
    if (text[k] == '\x07') {
      after = k + 1;
      return k;
    }
    if (text[k] == '\x1b' && k + 1 < text.size() && text[k + 1] == '\\') {
      after = k + 2;
      return k;
    }
  }
  return std::string_view::npos;
}

// The size of one read of a pane's output.
constexpr std::size_t kRead = 65'536;

bool ours(std::string_view payload) {
  // The prefixes include their ";", so a finished "99" with nothing behind it needs its own test.
  if (payload == "99") return true;
  return std::any_of(kOurs.begin(), kOurs.end(), [&](auto p) { return payload.starts_with(p); });
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Checked at each digit, so `v` cannot overflow however long the input. The bound is one above
    // INT32_MAX to let "-2147483648" through; the same number without the minus is refused after
    // the loop.
    if (v > 2'147'483'648LL) return std::nullopt;
  }
  if (s[0] == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::string without_controls(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // In UTF-8, U+0080 to U+009F are C2 80 to C2 9F, so both bytes go, while C2 A0, the no-break
    // space, stays. Only the upper bound is tested, which relies on well-formed input.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      ++i;  // a C1 control
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string payload_text(std::string_view raw, bool encoded) {
  std::string text;
  if (encoded) {
    auto decoded = base64::decode(raw);
    // The cut at 8192 bytes can split a character, so sanitize comes after it. Base64 that fails
    // to decode gives empty text.
    text = decoded ? base::utf8::sanitize(std::string_view(*decoded).substr(0, 8192)) : "";
  } else {
    text = std::string(raw);
  }
  return without_controls(text);
}

// A name given as is or in base64.
bool named(std::string_view value, auto& set, std::string& into) {
  // The plain spelling is tried first. An unknown name leaves `into` untouched, so a default or an
  // earlier chunk's value survives.
  if (one_of(set, value)) {
    into = std::string(value);
    return true;
  }
  if (auto d = base64::decode(value); d && one_of(set, *d)) {
    into = *d;
    return true;
  }
  return false;
}

Notice plain_notice(std::string title, std::string body) {
  Notice n;
  n.title = std::move(title);
  n.body = std::move(body);
  return n;
}

}  // namespace

std::string alive_reply(std::string_view id, const std::vector<std::string>& shown) {
  std::string joined;
  for (std::size_t i = 0; i < shown.size(); ++i) joined += (i ? "," : "") + shown[i];
  return "\x1b]99;i=" + std::string(id.empty() ? "0" : id) + ":p=alive;" + joined + "\x1b\\";
}

void Protocols::feed(std::string_view bytes, ProtoSink& sink) {
  // A held sequence takes the new bytes in place, and its end is looked for
  // only where it was not looked for before.
  const bool joined = !held_.empty();
  std::size_t resume = 0;
  if (joined) {
    // A sequence longer than a read is likely an image of megabytes: room
    // for the longest one is set aside once instead of grown by copying.
    if (held_.size() >= kRead && held_.size() + bytes.size() > held_.capacity())
      held_.reserve(kMaxHeld + bytes.size());
    held_.append(bytes);
    resume = held_scanned_;
  }
  // When joined, this is a view into held_, so held_ must not change until the last use of `text`.
  const std::string_view text = joined ? std::string_view(held_) : bytes;
  std::size_t i = 0;
  if (skipping_) {
    std::size_t after = 0;
    if (find_end(text, 0, after) == std::string_view::npos) {
      // A final ESC is kept because it may be the first half of ESC "\" split between two reads.
      // It is read before held_ is assigned, since `text` may view held_.
      const bool final_esc = !text.empty() && text.back() == '\x1b';
      held_ = final_esc ? "\x1b" : "";
      held_scanned_ = 0;
      return;
    }
    skipping_ = false;
    i = after;
  }
  std::size_t handed = i;  // text before this point has gone to the engine
  auto hand_over = [&](std::size_t upto) {
    if (upto > handed) sink.text(text.substr(handed, upto - handed));
    handed = upto;
  };
  while (i < text.size()) {
    std::size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) break;
    // The byte after ESC decides the kind of sequence, so a read ending here has to wait for the
    // next one.
    if (esc + 1 == text.size()) {
      hand_over(esc);
      return hold(text, esc, 0, joined);
    }
    char kind = text[esc + 1];
    bool graphics = false;
    if (kind == '_') {
      if (esc + 2 == text.size()) {
        hand_over(esc);
        return hold(text, esc, 0, joined);
      }
      if (text[esc + 2] != 'G') {
        // Another kind of ESC "_" string: only the search moves on. `handed` stays behind, so
        // these bytes still reach the engine with the next stretch of text.
        i = esc + 2;
        continue;
      }
      graphics = true;
    } else if (kind != ']') {
      i = esc + 2;
      continue;
    }
    const std::size_t start = esc + 2;
    // held_ starts at its sequence's ESC, so `resume` applies only to a sequence at offset 0.
    // Later ones are searched from their own start.
    const std::size_t from = joined && esc == 0 ? std::max(start, resume) : start;
    std::size_t after = 0;
    const std::size_t end = find_end(text, from, after);
    if (end != std::string_view::npos) {
      std::string_view payload = text.substr(start, end - start);
      if (graphics || ours(payload)) {
        hand_over(esc);
        handle(payload, graphics, sink);
        // Moving `handed` past the end is what takes the sequence out of the text. One that is not
        // ours moves only `i` and goes out unchanged.
        handed = after;
      }
      i = after;
      continue;
    }
    // Unended: hold it back when it may be ours, else let the engine have it.
    if (graphics || may_be_ours(text.substr(start))) {
      hand_over(esc);
      // The last byte is looked at again: it may be the ESC of ESC "\".
      return hold(text, esc, std::max<std::size_t>(2, text.size() - esc - 1), joined);
    }
    // No end lies in the rest of this read, and the sequence is not ours, so everything left goes
    // to the engine and nothing is held.
    break;
  }
  // Must come before held_ is cleared, because `text` may still point into it.
  hand_over(text.size());
  if (joined) {
    held_ = std::string();  // gives back the room a long sequence took
    held_scanned_ = 0;
  }
}

void Protocols::hold(std::string_view text, std::size_t esc, std::size_t scanned, bool joined) {
  // Callers hand over the text before `esc` first, as erasing from held_ would shift the bytes
  // that `text` views.
  if (text.size() - esc > kMaxHeld) {
    // Too long to be ours: the rest of it is thrown away as it comes, and so
    // is a graphics transmission it may have been meant to go on with.
    skipping_ = true;
    graphics_.abandon();
    const bool final_esc = text.back() == '\x1b';
    held_ = final_esc ? "\x1b" : "";
    held_scanned_ = 0;
    return;
  }
  if (joined)
    held_.erase(0, esc);  // `text` is `held_` itself
  else
    held_.assign(text.substr(esc));
  // For ESC "]9;hi", six bytes, `scanned` is 5: the next search starts at the "i" and not at the
  // payload's start.
  held_scanned_ = scanned;
}

void Protocols::handle(std::string_view raw, bool graphics, ProtoSink& sink) {
  if (graphics) {  // keys and base64: nothing there is text
    // The leading "G" is dropped. The reader yields a command only once it is whole, so a chunk in
    // the middle of a transmission makes no event.
    if (auto command = graphics_.feed(raw.substr(1))) sink.event(ev::Kitty{std::move(*command)});
    return;
  }
  if (raw.starts_with("1337;File=")) {
    // The data after the last ":" is base64, which any byte that is not
    // ASCII spoils anyway: only the arguments are made valid text.
    std::string_view rest = raw.substr(10);
    // With "inline=1:QUJD", "inline=1" is sanitized and ":QUJD" is appended as it came. Without a
    // colon the whole rest counts as arguments.
    const auto colon = rest.rfind(':');
    std::string payload = base::utf8::sanitize(rest.substr(0, colon));
    if (colon != std::string_view::npos) payload.append(rest.substr(colon));
    sink.event(ev::InlineFile{std::move(payload)});
    return;
  }
  std::string payload = base::utf8::sanitize(raw);
  std::string_view p = payload;
  if (p.size() > 11 && p.starts_with("7879;image=")) {
    std::string path = trim(p.substr(11));
    if (!path.empty()) sink.event(ev::ImagePath{std::move(path)});
    return;
  }
  if (p == "99" || p.starts_with("99;")) {
    // "99" and "99;" both give an empty rest, which still finishes a notice left open without an
    // id.
    osc99(p.size() > 3 ? p.substr(3) : std::string_view(), sink);
    return;
  }
  if (p.starts_with("777;")) {
    std::string_view rest = p.substr(4);
    std::vector<std::string_view> fields;
    // At most two splits, so the body keeps its own semicolons: "notify;Build;a;b" gives the title
    // "Build" and the body "a;b". With "notify;done" the single text is the body.
    while (fields.size() < 2) {
      auto semi = rest.find(';');
      if (semi == std::string_view::npos) break;
      fields.push_back(rest.substr(0, semi));
      rest.remove_prefix(semi + 1);
    }
    fields.push_back(rest);
    if (fields[0] != "notify") return;
    std::string title = fields.size() == 3 ? trim(fields[1]) : "Velsar";
    std::string body = fields.size() == 3 ? trim(fields[2]) : fields.size() == 2 ? trim(fields[1]) : "";
    // A notice with only a title shows it as its body instead; one with neither is dropped.
    if (body.empty()) {
      if (title.empty()) return;
      body = std::move(title);
      title = "Velsar";
    }
    sink.event(plain_notice(first_chars(title, 80), first_chars(body, 200)));
    return;
  }
  if (p.starts_with("9;")) {
    std::string_view rest = p.substr(2);
    // "9;4;" is progress, so a plain notice cannot begin with "4;". "4;1;150" gives state 1 and
    // 100 percent, "4;1" gives 0 percent, and a state outside 0 to 4 becomes 0.
    if (rest.size() >= 2 && rest.starts_with("4;")) {
      std::string_view f = rest.substr(2);
      auto semi = f.find(';');
      auto state = parse_i32(f.substr(0, semi));
      auto pct = semi == std::string_view::npos ? std::nullopt : parse_i32(f.substr(semi + 1));
      std::uint8_t st = state && *state >= 0 && *state <= 4 ? static_cast<std::uint8_t>(*state) : 0;
      std::uint8_t pc = pct ? static_cast<std::uint8_t>(std::clamp(*pct, 0, 100)) : 0;
      sink.event(ev::Progress{st, pc});
      return;
    }
    std::string body = trim(rest);
    if (!body.empty()) sink.event(plain_notice("Velsar", first_chars(body, 200)));
  }
}

void Protocols::osc99(std::string_view rest, ProtoSink& sink) {
  auto semi = rest.find(';');
  std::string_view meta = rest.substr(0, semi);
  std::string_view raw = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  std::vector<std::pair<char, std::string_view>> items;
  while (true) {
    auto colon = meta.find(':');
    std::string_view item = meta.substr(0, colon);
    auto eq = item.find('=');
    // Only one-letter keys count: "i=a:p=body" gives two items, while "id=a" or an item without
    // "=" is ignored.
    if (eq == 1) items.emplace_back(item[0], item.substr(2));
    if (colon == std::string_view::npos) break;
    meta.remove_prefix(colon + 1);
  }
  auto last = [&](char key) -> std::optional<std::string_view> {
    std::optional<std::string_view> v;
    for (const auto& [k, value] : items)
      if (k == key) v = value;
    return v;
  };
  std::string id;
  // The id is written back in replies, so the filter keeps out ":", ";" and control bytes, which
  // would break the reply's own syntax. "0" and no id are the same notice.
  if (auto v = last('i'))
    for (char c : *v)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == '_') id.push_back(c);
  if (id == "0") id.clear();
  // A missing "d" also differs from "0", so a notice sent in one piece is done at once; only "d=0"
  // keeps it open for more chunks.
  bool done = last('d') != std::optional<std::string_view>("0");
  std::string type = std::string(last('p').value_or(""));
  if (type.empty()) type = "title";
  std::string text = payload_text(raw, last('e') == std::optional<std::string_view>("1"));

  if (type == "alive") return sink.event(ev::NoticeAlive{id});
  if (type == "close") {
    if (!id.empty()) sink.event(ev::NoticeClose{id});
    return;
  }
  if (type == "?") {
    return sink.event(ev::Reply{"\x1b]99;i=" + (id.empty() ? std::string("0") : id) +
                                ":p=?;a=focus,report:c=1:o=always,unfocused,invisible:p=title,body,close,alive,?:"
                                "s=system,silent,error,warn,warning,info,question:u=0,1,2:w=1\x1b\\"});
  }
  // An unknown type adds no text, but its options below still apply and it can still finish the
  // notice.
  if (type != "title" && type != "body") text.clear();

  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& e) { return e.first == id; });
  if (it == open_.end()) {
    // New notices are appended, so the front is the oldest. The erase invalidates iterators, which
    // is why `it` is taken again after the insertion.
    if (open_.size() >= kMaxOpenNotices) open_.erase(open_.begin());
    open_.emplace_back(id, Osc99Buf{});
    it = open_.end() - 1;
  }
  Osc99Buf& buf = it->second;
  if (auto u = last('u')) {
    std::string_view v = *u;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v == "0" || v == "1" || v == "2") buf.urgency = static_cast<std::uint8_t>(v[0] - '0');
  }
  if (auto o = last('o'); o && one_of(kOccasions, *o)) buf.occasion = std::string(*o);
  if (auto s = last('s')) named(*s, kSounds, buf.sound);
  if (auto w = last('w')) {
    // -1 stands for no expiry given. A value out of range or not a number leaves the earlier one
    // in place.
    if (auto n = parse_i32(*w); n && *n >= -1 && *n <= 599'999) buf.expire_ms = *n;
  }
  if (auto c = last('c')) buf.close_event = *c == "1";
  if (auto a = last('a')) {
    // A given "a" replaces both flags instead of adding to them: "a=report" turns focus off, and
    // an empty "a=" turns off both.
    buf.report = buf.focus = false;
    std::string_view v = *a;
    while (true) {
      auto comma = v.find(',');
      std::string part = trim(v.substr(0, comma));
      if (part == "focus") buf.focus = true;
      if (part == "report") buf.report = true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  // "n" may be repeated as a list of choices: the first known name wins, unlike the other keys,
  // where the last one counts.
  for (const auto& [k, value] : items)
    if (k == 'n' && named(value, kIcons, buf.icon)) break;
  std::string& into = type == "title" ? buf.title : buf.body;
  // The size test keeps the unsigned subtraction from wrapping, and text beyond the limit is
  // dropped without ending the notice.
  if (into.size() < kMaxNoticeText) into += std::string(base::utf8::cut(text, kMaxNoticeText - into.size()));

  if (!done) return;
  // `buf` refers into open_, so its contents are moved out before the entry is erased.
  Osc99Buf finished = std::move(buf);
  open_.erase(it);
  Notice n;
  n.id = id;
  n.title = first_chars(finished.title, 180);
  n.body = first_chars(finished.body, 400);
  n.sound = finished.sound;
  n.icon = finished.icon;
  n.occasion = finished.occasion;
  if (finished.expire_ms >= 0) n.expire_ms = static_cast<std::uint32_t>(finished.expire_ms);
  n.report = finished.report;
  n.focus = finished.focus;
  n.close_event = finished.close_event;
  n.urgency = finished.urgency;
  if (!trim(n.title).empty() || !trim(n.body).empty()) sink.event(std::move(n));
}

}  // namespace vsl_term::protocols
