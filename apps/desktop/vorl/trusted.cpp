#include "vorl/trusted.h"

#include <mutex>
#include <vector>

namespace vorl::trusted {
namespace {

struct Trusted {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string der;
};

std::mutex mu;
std::vector<Trusted>& pins() {
  static std::vector<Trusted> list;
  return list;
}

bool port_fits(const Trusted& t, long long port) {
  if (!t.port) return true;
  return port >= 0 && port < 65536 && static_cast<std::uint16_t>(port) == *t.port;
}

}  // namespace

void trust_local_certificate(std::string_view host, std::optional<std::uint16_t> port,
                             std::string der) {
  if (host != "127.0.0.1" || der.empty()) return;
  std::lock_guard lock(mu);
  pins().push_back({"127.0.0.1", port, std::move(der)});
}

bool is_pinned(std::string_view host, long long port, std::string_view leaf_der) {
  if (leaf_der.empty()) return false;
  std::lock_guard lock(mu);
  for (const auto& t : pins())
    if (t.host == host && port_fits(t, port) && t.der == leaf_der) return true;
  return false;
}

}  // namespace vorl::trusted
