#pragma once
// Digests used by code signatures and certificate hashes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace security {

// SHA-1 of `bytes`: how a certificate is named in a code requirement.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// Base64 (standard alphabet, padded) of `bytes`, and back; decoding refuses
// anything but a whole, canonical encoding.
std::string base64(std::string_view bytes);
bool unbase64(std::string_view text, std::string& out);

}  // namespace security
