/*
 * Turns byte streams into messages and back. read pulls a frame from a Stream through read_exact,
 * which makes exact counts out of the short ones read_some may give, and json then parses the
 * payload; encode and encode_json go the other way. The streams differ only in how they fetch
 * bytes, so the framing is written once. After a failed read the stream may stand in the middle of
 * a frame, and a further read would take payload bytes for a length.
 */
#include "keeper/wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/json.h"

namespace vsl_keeper::wire {
namespace {

// A payload is read in steps of at most this size, its buffer grown by each
// step only as the step's bytes are read: a length field reserves nothing,
// so what a reader holds is what its peer has sent (and the string's own
// growth), never the 256 MiB a frame may announce.
constexpr std::size_t kStep = 64 << 10;

Status read_exact(Stream& stream, char* into, std::size_t n) {
  while (n > 0) {
    ssize_t got = stream.read_some(into, n);
    if (got < 0) {
      // A signal came before any byte was taken, so `into` and `n` still hold and the read is
      // repeated.
      if (errno == EINTR) continue;
      return fail_sys(errno);
    }
    if (got == 0) return fail(Category::UnexpectedEof, "keeper: the connection ended");
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

ssize_t FdStream::read_some(char* into, std::size_t max) {
  return ::read(fd_, into, max);
}

ssize_t BufferedStream::read_some(char* into, std::size_t max) {
  if (at_ == end_) {
    if (max >= sizeof buf_) return ::read(fd_, into, max);
    // This may take in bytes of the next frame, so later frames must be read through the same
    // object, not straight from the descriptor.
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n <= 0) return n;
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const std::size_t n = std::min(max, end_ - at_);
  std::memcpy(into, buf_ + at_, n);
  at_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t UntilStream::read_some(char* into, std::size_t max) {
  for (;;) {
    // Rounded up: with 0.3 ms left poll waits 1 ms, where rounding down would report a timeout too
    // early. The time is worked out again each round, so signals do not lengthen the wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) return ::read(fd_, into, max);
  }
}

Result<Message> read(Stream& stream) {
  unsigned char head[5];
  if (auto ok = read_exact(stream, reinterpret_cast<char*>(head), 4); !ok)
    return std::unexpected(ok.error());
  // Widened before shifting, since a top byte of 0x80 or more shifted by 24 would not fit an int.
  // 0F 00 00 00 gives 15.
  std::uint32_t n = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                    std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
  if (n == 0 || n > kMaxLen)
    return fail(Category::InvalidData, fmt::format("keeper: bad message length {}", n));
  if (auto ok = read_exact(stream, reinterpret_cast<char*>(head + 4), 1); !ok)
    return std::unexpected(ok.error());

  Message m;
  m.kind = head[4];
  // n is at least 1 here, so this cannot wrap; a frame of length 1 skips the loop and has an empty
  // payload.
  const std::size_t need = n - 1;
  while (m.payload.size() < need) {
    const std::size_t at = m.payload.size();
    const std::size_t step = std::min(kStep, need - at);
    m.payload.resize(at + step);
    if (auto ok = read_exact(stream, m.payload.data() + at, step); !ok)
      return std::unexpected(ok.error());
  }
  return m;
}

Result<Message> read(int fd) {
  FdStream s(fd);
  return read(s);
}

std::string encode(std::uint8_t kind, std::string_view payload) {
  auto n = static_cast<std::uint32_t>(payload.size() + 1);
  std::string out;
  out.reserve(payload.size() + 5);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.push_back(static_cast<char>(kind));
  out.append(payload);
  return out;
}

std::string encode_json(const nlohmann::json& value) {
  return encode(kJson, base::compact(value));
}

Result<nlohmann::json> json(std::uint8_t kind, std::string_view payload) {
  if (kind != kJson)
    return fail(Category::InvalidData, fmt::format("keeper: expected JSON, got kind {}", kind));
  auto value = base::parse_json(payload, "keeper: the message");
  if (!value) return fail(Category::InvalidData, value.error());
  return std::move(*value);
}

}  // namespace vsl_keeper::wire
