/*
 * Brings one model file to disk and accepts it only when its byte count and its SHA-256 both
 * match. The bytes an earlier try left are hashed first, then the rest is requested from that
 * offset. The callbacks handed to http::send put each chunk into both the digest and the file, so
 * `have`, the digest and the file keep describing the same bytes. A callback ends the transfer by
 * returning false and leaves its reason in a local that is read once send returns. client() comes
 * first, since it starts the digest library.
 */
#include "dictate/fetch.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/http.h"

namespace voice::model {

namespace {

constexpr std::size_t kBlock = 1 << 20;

std::string os_text(int err) { return std::strerror(err); }

std::unexpected<FetchError> stopped(std::string text) { return std::unexpected(FetchError{Stopped{std::move(text)}}); }

// Deleting the partial file is part of discarding it.
std::unexpected<FetchError> discard(const std::filesystem::path& part, std::string detail, bool retry) {
  // A file that was not there counts as deleted, since remove sets no error for it. A delete that
  // fails becomes Stopped, because Discarded promises that the file is gone.
  std::error_code ec;
  std::filesystem::remove(part, ec);
  if (ec) return stopped(fmt::format("delete {}: {}", part.string(), ec.message()));
  return std::unexpected(FetchError{Discarded{std::move(detail), retry}});
}

// Writes the high half of each byte first, so 0x3c becomes "3c". The digits are lower case, and
// the result is compared with model.sha256 as plain text.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Owns one descriptor. close() sets it back to -1, so the destructor does nothing after an early
// close. A copy would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

base::Result<Client> client(std::string user_agent, std::string ca_file) {
  if (sodium_init() < 0) return base::fail("the digest library could not start");
  Client c{std::move(user_agent), std::move(ca_file)};
  if (const char* text = std::getenv("OMBREL_VOICE_STALL_S")) {
    unsigned long seconds = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), seconds);
    // The whole text has to be a number: "90" sets 90 seconds, while "90s", "0", an empty text and
    // 86401 leave the default in place.
    if (ec == std::errc{} && *end == '\0' && seconds > 0 && seconds <= 86'400)
      c.stall = std::chrono::seconds(seconds);
  }
  return c;
}

std::expected<void, FetchError> fetch(const Client& client, const voice::Model& model, const std::string& url,
                                      const std::filesystem::path& part, const std::atomic<bool>& cancel,
                                      const Progress& progress) {
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  std::error_code ec;
  std::uint64_t have = 0;
  // A missing file makes file_size report an error, so `have` stays 0 and the download starts
  // fresh.
  if (auto n = std::filesystem::file_size(part, ec); !ec) have = n;
  // A file longer than the model cannot be the start of it. One of exactly the right size is still
  // hashed below, then skips the transfer and goes straight to the digest check.
  if (have > model.size) return discard(part, fmt::format("{} bytes", have), true);
  progress(have, model.size);

  bool resumed = have != 0;
  if (resumed) {
    Fd in{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return stopped(fmt::format("read {}: {}", part.string(), os_text(errno)));
    std::vector<unsigned char> block(kBlock);
    std::uint64_t read_bytes = 0;
    for (;;) {
      // Checked once per block of 1 MiB, so hashing a large partial file can be cancelled too.
      if (cancel.load()) return stopped(kCancelled);
      ssize_t n = ::read(in.fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return stopped(fmt::format("read {}: {}", part.string(), os_text(errno)));
      if (n == 0) break;
      crypto_hash_sha256_update(&digest, block.data(), static_cast<unsigned long long>(n));
      read_bytes += static_cast<std::uint64_t>(n);
      std::this_thread::yield();
    }
    // The range request must begin right after the last byte hashed, so the count actually read
    // replaces the size reported earlier.
    have = read_bytes;
  }

  if (have < model.size) {
    std::optional<FetchError> outcome;  // decided while the answer streams
    bool was_cancelled = false;
    Fd out;
    http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", client.user_agent}};
    req.timeout = std::chrono::milliseconds(0);
    req.follow_redirects = true;
    req.max_redirects = 10;
    req.ca_file = client.ca_file;
    if (resumed) req.range_from = have;
    // Asked about once a second, also while nothing arrives: a cancel acts
    // then rather than with the next bytes, and a silent server is left.
    using Clock = std::chrono::steady_clock;
    // The clock starts before the request is sent, so time spent connecting and waiting for the
    // head counts towards the stall limit.
    auto last_byte = Clock::now();
    bool stalled = false;
    req.keep_going = [&] {
      if (cancel.load()) {
        was_cancelled = true;
        return false;
      }
      if (Clock::now() - last_byte >= client.stall) {
        stalled = true;
        return false;
      }
      return true;
    };
    req.on_head = [&](const http::Response& head) {
      if (resumed && head.status == 206) {
        const std::string range = head.header("Content-Range");
        // The dash belongs to the test: with 100 bytes on disk, "bytes 100-" matches and "bytes
        // 1000-" does not. Appending from another offset would corrupt the file.
        if (!range.starts_with(fmt::format("bytes {}-", have))) {
          outcome = discard(part, fmt::format("asked from {}, got \"{}\"", have, range), true).error();
          return false;
        }
        // There is no O_CREAT here: if the partial file has vanished, the open fails instead of
        // putting the tail into a new file.
        out.fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      } else if (resumed && head.status == 416) {
        outcome = discard(part, fmt::format("no more after {} bytes", have), true).error();
        return false;
      } else if (head.status == 200) {
        // An answer without a length is let through; the size check at the end of fetch still
        // applies to it.
        const std::string length = head.header("Content-Length");
        if (!length.empty() && length != std::to_string(model.size)) {
          outcome = Stopped{fmt::format("download failed: {} bytes offered, not {}", length, model.size)};
          return false;
        }
        // The server sends the file from its first byte, also when a range was asked for. Digest,
        // count and file therefore restart together, and clearing `resumed` records that no
        // earlier bytes are involved.
        crypto_hash_sha256_init(&digest);
        have = 0;
        resumed = false;
        progress(0, model.size);
        out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      } else {
        outcome = Stopped{fmt::format("download failed: HTTP {}", http::status_words(head.status))};
        return false;
      }
      if (out.fd < 0) {
        outcome = Stopped{fmt::format("open {}: {}", part.string(), os_text(errno))};
        return false;
      }
      return true;
    };
    req.on_body = [&](std::string_view chunk) {
      last_byte = Clock::now();
      if (cancel.load()) {
        was_cancelled = true;
        return false;
      }
      crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      for (std::size_t at = 0; at < chunk.size();) {
        // write may take only part of the chunk, so the loop goes on from `at` until all of it is
        // on disk.
        ssize_t n = ::write(out.fd, chunk.data() + at, chunk.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          outcome = Stopped{fmt::format("write {}: {}", part.string(), os_text(errno))};
          return false;
        }
        at += static_cast<std::size_t>(n);
      }
      have += chunk.size();
      progress(have, model.size);
      return have <= model.size;
    };
    auto sent = http::send(req);
    out.close();
    // The reasons left by the callbacks are looked at before send's own error, so the caller
    // learns why the transfer was ended and not just that it failed.
    if (outcome) return std::unexpected(*outcome);
    if (was_cancelled) return stopped(kCancelled);
    if (stalled)
      return stopped(fmt::format("download failed: nothing arrived for {:g} s",
                                 static_cast<double>(client.stall.count()) / 1000));
    if (!sent) return stopped(fmt::format("download failed: {}", sent.error().text));
  }

  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, sum);
  const std::string text = hex(sum, sizeof sum);
  if (have == model.size && text == model.sha256) return {};
  // A retry is offered only if earlier bytes were part of the result, since those may be the bad
  // ones. A mismatch after a full download from zero is final.
  return discard(part, fmt::format("{} bytes, sha256 {}", have, text), resumed);
}

}  // namespace voice::model
