#pragma once
// The keeper wire: length-framed messages on a session's Unix socket.
//   4 bytes N (little-endian, 1..256 MiB) | 1 byte kind | N-1 bytes payload
// Kind 1 is one compact JSON object, 2 a screen frame (host to viewers),
// 3 raw input bytes for the terminal's program (client to host).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "keeper/error.h"

namespace vsl_keeper::wire {

inline constexpr std::uint32_t kMaxLen = 268435456;  // 256 MiB: kind byte plus payload
inline constexpr std::uint8_t kJson = 1;
inline constexpr std::uint8_t kScreen = 2;
inline constexpr std::uint8_t kInput = 3;

struct Message {
  std::uint8_t kind = 0;
  std::string payload;
};

// Where frames are read from. `read_some` behaves as read(2): the count read,
// 0 at the end of the stream, or -1 with errno set.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual ssize_t read_some(char* into, std::size_t max) = 0;
};

// A descriptor (a connected socket).
class FdStream final : public Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ssize_t read_some(char* into, std::size_t max) override;

 private:
  int fd_;
};

// A descriptor read through a buffer: the small messages a peer sends
// (keys, acknowledgements) cost one read each rather than one for each of
// their parts; large reads bypass the buffer once it is empty.
class BufferedStream final : public Stream {
 public:
  explicit BufferedStream(int fd) : fd_(fd) {}
  ssize_t read_some(char* into, std::size_t max) override;

 private:
  int fd_;
  char buf_[4096];
  std::size_t at_ = 0, end_ = 0;
};

// A descriptor read until one deadline: a read that would wait past it fails
// with ETIMEDOUT, so a peer that trickles a byte now and then cannot stretch
// a wait that is bounded as a whole (a hello) beyond its bound.
class UntilStream final : public Stream {
 public:
  UntilStream(int fd, std::chrono::steady_clock::time_point deadline)
      : fd_(fd), deadline_(deadline) {}
  ssize_t read_some(char* into, std::size_t max) override;

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
};

// Bytes already in memory.
class BytesStream final : public Stream {
 public:
  explicit BytesStream(std::string_view bytes) : rest_(bytes) {}
  ssize_t read_some(char* into, std::size_t max) override {
    std::size_t n = std::min(max, rest_.size());
    std::memcpy(into, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::string_view rest_;
};

// One frame: N, the kind and exactly N-1 payload bytes. A length of 0 or above
// 256 MiB is refused before anything else is read; the end of the stream
// anywhere in a frame is an error.
Result<Message> read(Stream& stream);
Result<Message> read(int fd);

// One frame's bytes. No bound is checked: the caller keeps N within kMaxLen.
std::string encode(std::uint8_t kind, std::string_view payload);

// The value's compact JSON text as a kind-1 frame.
std::string encode_json(const nlohmann::json& value);

// A kind-1 payload parsed as JSON; any other kind is refused.
Result<nlohmann::json> json(std::uint8_t kind, std::string_view payload);

}  // namespace vsl_keeper::wire
