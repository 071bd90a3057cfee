/*
 * Carries messages over a stream socket as frames: a four-byte length, then a payload whose first
 * byte picks the message type. send turns a message into bytes through frame and the writer W;
 * read_msg collects one frame with read_exact and decodes it through parse and the reader R. No
 * field is named or tagged on the wire, so W and R, and frame and parse, must handle the same
 * fields in the same order.
 */
#include "share/msg.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace toast::share {
namespace {

struct W {
  std::vector<std::uint8_t> b;
  void byte(std::uint8_t v) { b.push_back(v); }
  void flag(bool v) { b.push_back(v ? 1 : 0); }
  void u32(std::uint32_t v) {
    // Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f64(double v) {
    std::uint64_t bits;
    // Sends the bit pattern itself, so the value comes back exactly.
    std::memcpy(&bits, &v, 8);
    u64(bits);
  }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  void palette(const config::Palette& p) {
    // The order is the wire format and must match R::palette: 15 colours, 60 bytes.
    for (auto c : {p.background, p.foreground, p.muted, p.border, p.accent.info, p.accent.success,
                   p.accent.warn, p.accent.error, p.mark, p.hover_fill, p.secondary_fill,
                   p.primary_fill, p.primary_hover, p.primary_text, p.tint})
      u32(c);
  }
  void look(const config::Config& c) {
    str(c.app_name);
    byte(static_cast<std::uint8_t>(c.scheme));
    palette(c.light);
    palette(c.dark);
    f64(c.corner_radius);
    f64(c.glass);
    flag(c.stripe);
    flag(c.capture_exclude);
  }
};

struct R {
  std::span<const std::uint8_t> b;
  bool ok = true;
  bool take(std::size_t n, const std::uint8_t*& at) {
    // A failure sticks: later reads yield zeros or empty strings, so parse can read a whole
    // message and test ok once at the end. Checking n against the bytes left also refuses a huge
    // string length before anything is allocated.
    if (!ok || b.size() < n) return ok = false;
    at = b.data();
    b = b.subspan(n);
    return true;
  }
  std::uint8_t byte() {
    const std::uint8_t* p;
    return take(1, p) ? p[0] : 0;
  }
  bool flag() { return byte() != 0; }
  std::uint32_t u32() {
    const std::uint8_t* p;
    if (!take(4, p)) return 0;
    // The top byte is widened first, because shifting a promoted int by 24 could run into the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
  }
  std::uint64_t u64() {
    // A statement of its own, so that the low half is surely read before the high half.
    const std::uint64_t lo = u32();
    return lo | (std::uint64_t(u32()) << 32);
  }
  double f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string str() {
    const std::uint32_t n = u32();
    const std::uint8_t* p;
    if (!take(n, p)) return {};
    std::string s(reinterpret_cast<const char*>(p), n);
    // The text is still returned, but the cleared flag makes parse refuse the whole message.
    if (!base::utf8::valid(s)) ok = false;
    return s;
  }
  config::Palette palette() {
    config::Palette p;
    for (auto* c : {&p.background, &p.foreground, &p.muted, &p.border, &p.accent.info,
                    &p.accent.success, &p.accent.warn, &p.accent.error, &p.mark, &p.hover_fill,
                    &p.secondary_fill, &p.primary_fill, &p.primary_hover, &p.primary_text, &p.tint})
      *c = u32();
    return p;
  }
  config::Config look() {
    config::Config c;
    c.app_name = str();
    const std::uint8_t scheme = byte();
    // Valid values are 0 to 2. The remainder keeps the cast in that range even for a bad byte: 7
    // becomes 1, while ok = false already dooms the message.
    if (scheme >= 3) ok = false;
    c.scheme = static_cast<config::Scheme>(scheme % 3);
    c.light = palette();
    c.dark = palette();
    c.corner_radius = f64();
    c.glass = f64();
    c.stripe = flag();
    c.capture_exclude = flag();
    return c.normalized();
  }
};

}  // namespace

std::vector<std::uint8_t> frame(const Msg& msg) {
  W w;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          w.byte(1), w.u32(m.version), w.str(m.token), w.u32(m.pid), w.look(m.look);
        } else if constexpr (std::is_same_v<T, Post>) {
          const PostMsg& p = m.post;
          w.byte(2), w.u64(p.serial), w.str(p.id), w.str(p.title), w.str(p.body), w.byte(p.kind);
          // Optional parts are led by a presence byte, 1 or 0, which parse tests before reading
          // on.
          if (p.accent)
            w.byte(1), w.u32(p.accent->first), w.u32(p.accent->second);
          else
            w.byte(0);
          w.flag(p.sticky), w.u64(p.ms_left), w.flag(p.confetti), w.flag(p.clickable);
          w.byte(static_cast<std::uint8_t>(p.actions.size()));
          for (const auto& [label, reports] : p.actions) w.str(label), w.flag(reports);
          if (p.thumbnail) {
            w.byte(1), w.u32(p.thumbnail->width), w.u32(p.thumbnail->height);
            w.u32(static_cast<std::uint32_t>(p.thumbnail->pixels.size()));
            w.b.insert(w.b.end(), p.thumbnail->pixels.begin(), p.thumbnail->pixels.end());
          } else {
            w.byte(0);
          }
        } else if constexpr (std::is_same_v<T, Close>) {
          w.byte(3), w.str(m.id);
        } else if constexpr (std::is_same_v<T, DismissAll>) {
          w.byte(4);
        } else if constexpr (std::is_same_v<T, Configure>) {
          w.byte(5), w.look(m.look);
        } else if constexpr (std::is_same_v<T, Welcome>) {
          w.byte(10), w.str(m.proof);
        } else if constexpr (std::is_same_v<T, Action>) {
          w.byte(11), w.u64(m.serial), w.byte(m.index);
        } else if constexpr (std::is_same_v<T, Click>) {
          w.byte(12), w.u64(m.serial);
        } else if constexpr (std::is_same_v<T, Dismiss>) {
          w.byte(13), w.u64(m.serial);
        } else {
          // Takes whatever type the branches above leave, which parse reads back as Gone; a type
          // added to Msg needs its own branch before this one.
          w.byte(14), w.u64(m.serial), w.flag(m.pushed);
        }
      },
      msg);
  W out;
  // The length leaves out its own four bytes: DismissAll becomes 01 00 00 00 04.
  out.u32(static_cast<std::uint32_t>(w.b.size()));
  out.b.insert(out.b.end(), w.b.begin(), w.b.end());
  return out.b;
}

std::optional<Msg> parse(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  R r{payload.subspan(1)};
  Msg m;
  switch (payload[0]) {
    case 1: {
      Hello h;
      h.version = r.u32(), h.token = r.str(), h.pid = r.u32(), h.look = r.look();
      m = std::move(h);
      break;
    }
    case 2: {
      PostMsg p;
      p.serial = r.u64(), p.id = r.str(), p.title = r.str(), p.body = r.str(), p.kind = r.byte();
      if (p.kind >= 4) r.ok = false;
      if (r.byte() != 0) {
        const std::uint32_t light = r.u32();
        p.accent = std::pair{light, r.u32()};
      }
      p.sticky = r.flag(), p.ms_left = r.u64(), p.confetti = r.flag(), p.clickable = r.flag();
      const std::uint8_t n = r.byte();
      // Testing ok stops the loop at the first cut-off action instead of adding up to 255 empty
      // ones.
      for (int i = 0; i < n && r.ok; ++i) {
        std::string label = r.str();
        // The label is read beforehand because the order in which function arguments are evaluated
        // is not fixed, and the flag follows it on the wire.
        p.actions.emplace_back(std::move(label), r.flag());
      }
      if (r.byte() != 0) {
        PostMsg::Thumb t;
        t.width = r.u32(), t.height = r.u32();
        const std::uint32_t len = r.u32();
        const std::uint8_t* at;
        if (r.take(len, at)) t.pixels.assign(at, at + len);
        p.thumbnail = std::move(t);
      }
      m = Post{std::move(p)};
      break;
    }
    case 3:
      m = Close{r.str()};
      break;
    case 4:
      m = DismissAll{};
      break;
    case 5:
      m = Configure{r.look()};
      break;
    case 10:
      m = Welcome{r.str()};
      break;
    case 11: {
      const std::uint64_t s = r.u64();
      m = Action{s, r.byte()};
      break;
    }
    case 12:
      m = Click{r.u64()};
      break;
    case 13:
      m = Dismiss{r.u64()};
      break;
    case 14: {
      const std::uint64_t s = r.u64();
      m = Gone{s, r.flag()};
      break;
    }
    default:
      return std::nullopt;
  }
  // Leftover bytes count as an error too, so a DismissAll payload of two bytes is refused, and so
  // is a message with an extra field at its end.
  if (!r.ok || !r.b.empty()) return std::nullopt;
  return m;
}

namespace {
std::expected<void, std::string> read_exact(int fd, std::uint8_t* into, std::size_t n,
                                            std::optional<Deadline> by) {
  for (std::size_t at = 0; at < n;) {
    if (by) {
      // The whole frame is due by then, however slowly its bytes come.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*by - std::chrono::steady_clock::now());
      // The time left was rounded up, so a remaining 0.4 ms still waits 1 ms rather than timing
      // out early. Once nothing is left, poll is skipped and the result is a timeout.
      pollfd p{fd, POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return std::unexpected(std::string("timed out"));
    }
    ssize_t got = ::read(fd, into + at, n - at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    // The peer closed the stream; bytes already gathered for this frame are given up.
    if (got == 0) return std::unexpected(std::string("end of stream"));
    at += static_cast<std::size_t>(got);
  }
  return {};
}
}  // namespace

// Both reads share the same deadline, so the payload gets only the time the header left over.
std::expected<Msg, std::string> read_msg(int fd, std::uint32_t limit, std::optional<Deadline> by) {
  std::uint8_t head[4];
  if (auto r = read_exact(fd, head, 4, by); !r) return std::unexpected(r.error());
  const std::uint32_t n =
      head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
  // Checked before the payload is allocated, so a wild length costs no memory. A length of 0
  // passes here and ends as "bad message", since parse refuses an empty payload.
  if (n > std::min(limit, kFrameLimit)) return std::unexpected(std::string("frame too big"));
  std::vector<std::uint8_t> payload(n);
  if (auto r = read_exact(fd, payload.data(), n, by); !r) return std::unexpected(r.error());
  auto msg = parse(payload);
  if (!msg) return std::unexpected(std::string("bad message"));
  return std::move(*msg);
}

std::expected<void, std::string> send(int fd, const Msg& msg) {
  const auto bytes = frame(msg);
  for (std::size_t at = 0; at < bytes.size();) {
    // May accept only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would by default end the process.
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    at += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace toast::share
