#include "platform/security/code_signing.h"

#include <sodium.h>

#include "base/file.h"
#include "base/json.h"
#include "platform/security/code_directory.h"
#include "platform/security/digest.h"
#include "platform/security/sodium_init.h"

namespace security {

SigningIdentity SigningIdentity::generate(std::string_view subject) {
  ensure_sodium();
  std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string sk(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                      reinterpret_cast<unsigned char*>(sk.data()));
  return {detail::make_certificate(subject, pk), std::move(sk)};
}

std::filesystem::path signature_path(const std::filesystem::path& program) {
  return program.string() + std::string(detail::kSignatureSuffix);
}

base::Status sign_code(const std::filesystem::path& program, std::string_view identifier,
                       const SigningIdentity& who) {
  ensure_sodium();
  if (identifier.empty() ||
      identifier.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
          std::string_view::npos) {
    return base::fail("\"{}\" cannot be a signing identifier.", identifier);
  }
  if (who.secret_key.size() != crypto_sign_SECRETKEYBYTES ||
      !detail::certificate_key(who.certificate)) {
    return base::fail("The signing identity is not usable.");
  }
  auto file = base::read_file(program, std::size_t{1} << 31);
  if (!file) return std::unexpected(file.error());
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(file->data()), file->size(), nullptr,
                     0);
  std::string cd = detail::code_directory(identifier, digest);
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(cd.data()), cd.size(),
                       reinterpret_cast<const unsigned char*>(who.secret_key.data()));
  nlohmann::json out = {{"certificates", {base64(who.certificate)}},
                        {"identifier", std::string(identifier)},
                        {"signature", base64(signature)}};
  return base::write_whole(signature_path(program), base::pretty(out) + "\n", 0644);
}

}  // namespace security
