/*
 * Makes random tokens and keyed hashes with libsodium and compares them. A client's proof carries
 * a new nonce, check_client hands that nonce to the host's side, and check_host tests the answer
 * against the nonce the client kept.
 */
#include "share/proof.h"

#include <sodium.h>

#include <cstdint>

namespace toast::share::proof {
namespace {

std::string hex(const unsigned char* b, std::size_t n) {
  std::string out(n * 2, '0');
  // sodium_bin2hex also writes a closing zero byte, which lands on the string's own terminator;
  // hence the size plus one.
  sodium_bin2hex(out.data(), out.size() + 1, b, n);
  return out;
}

std::string keyed(std::string_view token, std::string_view side, std::string_view nonce) {
  if (sodium_init() < 0) return {};
  unsigned char out[32];
  crypto_generichash_state st;
  crypto_generichash_init(&st, reinterpret_cast<const unsigned char*>(token.data()), token.size(), sizeof out);
  // The side is hashed ahead of the nonce, so a client's own hash echoed back does not pass as the
  // host's answer.
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(side.data()), side.size());
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size());
  crypto_generichash_final(&st, out, sizeof out);
  return hex(out, sizeof out);
}

bool same(std::string_view a, std::string_view b) {
  // The sizes must match first, as sodium_memcmp reads a.size() bytes of both; its time does not
  // depend on where they differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string new_token() {
  if (sodium_init() < 0) return {};
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  return hex(b, sizeof b);
}

std::string client(std::string_view token) {
  const std::string nonce = new_token();
  return nonce + ":" + keyed(token, "client", nonce);
}

std::optional<std::string> check_client(std::string_view token, std::string_view proof) {
  const auto colon = proof.find(':');
  if (colon == std::string_view::npos || token.empty()) return std::nullopt;
  const std::string_view nonce = proof.substr(0, colon);
  if (nonce.size() != 32 || !same(keyed(token, "client", nonce), proof.substr(colon + 1))) return std::nullopt;
  return std::string(nonce);
}

std::string host(std::string_view token, std::string_view nonce) { return keyed(token, "host", nonce); }

bool check_host(std::string_view token, std::string_view nonce, std::string_view proof) {
  return !token.empty() && same(keyed(token, "host", nonce), proof);
}

}  // namespace toast::share::proof
