#pragma once
// The local page server's TLS side: a self-signed certificate made fresh at
// every start and kept only in memory, and the server configuration that
// every connection shares read-only.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace frame_page::tls {

// Hands the certificate's DER bytes to whoever must trust it (the web views)
// for a host and port.
using Pin = std::function<void(std::string_view host, std::uint16_t port, std::string der)>;

struct Config {
  std::shared_ptr<SSL_CTX> ctx;  // TLS 1.2 and 1.3, no client certificates
  std::string der;               // the served certificate, DER encoded
};

// A new P-256 key and a certificate signed with it (ECDSA with SHA-256),
// common name "Ombrel sealed frame (this computer)", the one subject
// alternative name IP 127.0.0.1. On success the certificate has been pinned
// for "127.0.0.1" and `port`; on failure nothing is pinned.
std::expected<Config, std::string> make(std::uint16_t port, const Pin& pin);

}  // namespace frame_page::tls
