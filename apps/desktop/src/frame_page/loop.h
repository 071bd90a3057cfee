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
  // Connections served at once. With every slot taken, a newcomer waits in
  // the system's queue until a slot frees or the oldest connection has been
  // open for `evictable_after`, which then gives up its slot: a connection
  // is judged by its age, which a peer cannot fake, never by the bytes it
  // sent, which it can.
  std::size_t connections = 64;
  // Long enough for any client on this computer, loaded or not, to shake
  // hands and send its request: a real one needs milliseconds.
  std::chrono::milliseconds evictable_after{1'000};
  // Each step has a deadline of its own, counted from the step's start: from
  // the accept to the end of the handshake; from there to the request's
  // blank line; from there to the last byte of the answer.
  std::chrono::milliseconds handshake{5'000};
  std::chrono::milliseconds request{5'000};
  std::chrono::milliseconds answer{5'000};
  // What a connection may send, handshake included, before its request is
  // whole: a real handshake and the longest head read (16 KiB) fit several
  // times over; bytes that never make a request (tiny records, renewals of
  // the handshake) end the connection when they reach it.
  std::size_t before_request = 64 * 1024;
  // The wait before accepting again when the process or the system is out
  // of descriptors or memory for a new connection.
  std::chrono::milliseconds backoff{250};
};

// Serves the listening socket until the process ends. `setup` lives as long
// as the process.
[[noreturn]] void serve(int listener, std::shared_ptr<SSL_CTX> ctx, std::uint16_t port,
                        const Setup* setup);

}  // namespace frame_page
