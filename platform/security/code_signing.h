#pragma once
// Signing programs: a signing identity (a leaf certificate and its secret key)
// writes the detached signature file beside a program.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace security {

struct SigningIdentity {
  std::string certificate;  // the leaf certificate's bytes
  std::string secret_key;   // its Ed25519 secret key

  // A new identity with a fresh key pair, for `subject` ("Developer ID: Maker").
  static SigningIdentity generate(std::string_view subject);

  // The identity kept in `file` by `save`. Refused when the file may be read
  // or changed by anyone but its owner, as a secret key must not be.
  static base::Result<SigningIdentity> load(const std::filesystem::path& file);
  // Writes the identity whole to `file` with mode 0600; its folder is made
  // with mode 0700 when missing.
  base::Status save(const std::filesystem::path& file) const;

  // The SHA-1 of the certificate, as code requirements name it.
  std::string certificate_hash() const;
};

// Where the signature of `program` lives.
std::filesystem::path signature_path(const std::filesystem::path& program);

// Signs the file `program` as it is now under `identifier` (ASCII letters,
// digits, ".", "_" and "-"), replacing any older signature.
base::Status sign_code(const std::filesystem::path& program, std::string_view identifier,
                       const SigningIdentity& who);

}  // namespace security
