#pragma once
// The pinned local certificate: the app's own HTTPS page server on 127.0.0.1
// pins the certificate it serves, and only a load from that host, at a
// pinned port, presenting exactly that certificate, is trusted.
//
// The engine decides trust per connection itself: pinning hands it exactly
// this certificate for the host 127.0.0.1, in every web context, so each
// request of every frame is checked as it is made and nothing is loaded
// twice. The engine keys that allowance by host alone; the port is held to
// by the navigation decisions (`port_refused`), which turn away a page or
// frame on 127.0.0.1 whose port is pinned for no entry while the server
// there presents a pinned certificate.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::trusted {

// Pins a DER certificate for `host`; only "127.0.0.1" with a non-empty
// certificate is taken, anything else is dropped without a report. Any thread.
void trust_local_certificate(std::string_view host, std::optional<std::uint16_t> port,
                             std::string der);

// Whether a server-trust challenge for `host`:`port` whose leaf certificate is
// `leaf_der` matches a pinned entry. A port outside 0..65535 matches only
// entries pinned without a port.
bool is_pinned(std::string_view host, long long port, std::string_view leaf_der);

// Whether a load of `url` needs its server's certificate looked at before
// it may go: https on 127.0.0.1 at a port no entry fits, while something is
// pinned. Gives the port to look at.
std::optional<std::uint16_t> port_to_check(std::string_view url);

// Connects to 127.0.0.1:`port` and calls `done` on the main thread with
// whether the server there presents a pinned certificate (false when nothing
// answers or the certificate is another). Main thread.
void port_refused(std::uint16_t port, std::function<void(bool refused)> done);

// How many loads `port_refused` has turned away in this process.
std::uint64_t refusals();

}  // namespace vorl::trusted
