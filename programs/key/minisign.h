#pragma once
// minisign signatures, checked with libsodium. Only prehashed signatures are
// accepted: Ed25519 over the BLAKE2b-512 digest of the file; the legacy form
// that signs the raw file is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace key::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

// The text of a public-key file: an untrusted comment line and the key line.
std::optional<PublicKey> parse_public_key(std::string_view text);

// True when `signature_file` (untrusted comment, signature, trusted comment,
// global signature) is a valid signature of `message` by `key`, its trusted
// comment included.
bool verify(const PublicKey& key, std::string_view signature_file, std::string_view message);

}  // namespace key::minisign
