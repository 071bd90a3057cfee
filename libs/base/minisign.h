#pragma once
// minisign signatures, checked with libsodium. Only prehashed signatures are
// accepted: Ed25519 over the BLAKE2b-512 digest of the file; the legacy form
// that signs the raw file reads, but never verifies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

struct Signature {
  bool prehashed = false;  // "ED"; the legacy form is "Ed"
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature;  // over the signature and the trusted comment
};

// The text of a public-key file: an untrusted comment line and the key line.
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature, trusted comment
// and global signature lines.
Result<Signature> parse_signature(std::string_view text);

// True when `signature` is a prehashed signature of `message` by `key`, its
// trusted comment included.
bool verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The same, from the signature file's text; a file that does not read is false.
bool verify(const PublicKey& key, std::string_view signature_file, std::string_view message);

// The rest of the first tab-separated field of `trusted_comment` that starts
// with `prefix` ("version:"), or none.
std::optional<std::string_view> trusted_field(std::string_view trusted_comment,
                                              std::string_view prefix);

}  // namespace base::minisign
