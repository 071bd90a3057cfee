#pragma once
// The local page server's connections, served by one thread over poll(2)
// with non-blocking TLS. One thread for all of them, rather than a thread or
// a pool worker each, because a connection that only trickles bytes then
// costs a slot and a few kilobytes instead of a thread: a local process that
// opens many cannot exhaust the app's threads, and cannot hold up the other
// connections while it waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/ssl.h>

namespace frame_page {

struct Setup;

struct Bounds {
  // Connections served at once; with all taken, a newcomer takes the slot of
  // the one that has made the least progress.
  std::size_t connections = 64;
  // From the accept to the last byte of the answer: the handshake, the
  // request head and the answer together.
  std::chrono::milliseconds deadline{10'000};
  // The wait before accepting again when the process or the system is out
  // of descriptors or memory for a new connection.
  std::chrono::milliseconds backoff{250};
};

// Serves the listening socket until the process ends. `setup` lives as long
// as the process.
[[noreturn]] void serve(int listener, std::shared_ptr<SSL_CTX> ctx, std::uint16_t port,
                        const Setup* setup);

}  // namespace frame_page
