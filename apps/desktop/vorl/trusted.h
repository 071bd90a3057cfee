#pragma once
// The pinned local certificate: the app's own HTTPS page server on 127.0.0.1
// pins the certificate it serves, and only a load from that host, at a
// pinned port, presenting exactly that certificate, is trusted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::trusted {

// Pins a DER certificate for `host`; only "127.0.0.1" with a non-empty
// certificate is taken, anything else is dropped without a report.
void trust_local_certificate(std::string_view host, std::optional<std::uint16_t> port,
                             std::string der);

// Whether a server-trust challenge for `host`:`port` whose leaf certificate is
// `leaf_der` matches a pinned entry. A port outside 0..65535 matches only
// entries pinned without a port.
bool is_pinned(std::string_view host, long long port, std::string_view leaf_der);

}  // namespace vorl::trusted
