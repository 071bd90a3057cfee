/*
 * Builds and reads the fixed text forms that signing and checking must agree on to the byte.
 * code_directory makes the text that is signed, cdhash_of shortens it to a name for the code, and
 * certificate_key takes back the key that make_certificate wrote.
 */
#include "platform/security/code_directory.h"

#include <sodium.h>

#include <fmt/format.h>

#include "platform/security/digest.h"
#include "platform/security/sodium_init.h"

namespace security::detail {
namespace {
constexpr std::string_view kCertificateHead = "ombrel code signing certificate 1\n";
}

std::string code_directory(std::string_view identifier, std::string_view file_digest) {
  return fmt::format("ombrel code directory 1\nidentifier {}\ndigest {}\n", identifier,
                     hex(file_digest));
}

std::string cdhash_of(std::string_view code_directory) {
  ensure_sodium();
  // 20 bytes give a cdhash of 40 hex digits.
  unsigned char out[20];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(code_directory.data()),
                     code_directory.size(), nullptr, 0);
  return hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string make_certificate(std::string_view subject, std::string_view public_key) {
  return fmt::format("{}subject {}\nkey {}\n", kCertificateHead, subject, base64(public_key));
}

std::optional<std::string> certificate_key(std::string_view certificate) {
  if (!certificate.starts_with(kCertificateHead)) return std::nullopt;
  std::size_t at = certificate.find("\nkey ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = certificate.substr(at + 5);
  std::size_t end = rest.find('\n');
  // The key line must be the last, with its newline ending the text. A subject holding "\nkey "
  // would match first and leave a second newline in `rest`, so it is refused here.
  if (end == std::string_view::npos || end + 1 != rest.size()) return std::nullopt;
  std::string key;
  if (!unbase64(rest.substr(0, end), key) || key.size() != crypto_sign_PUBLICKEYBYTES) {
    return std::nullopt;
  }
  return key;
}

}  // namespace security::detail
