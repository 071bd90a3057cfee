/*
 * Makes, stores and uses the key pair that signs programs. generate or load yields a
 * SigningIdentity; sign_code hashes the program, signs the code directory built from identifier
 * and digest, and writes the result as JSON beside the program. The hash must equal the one
 * computed when the signature is checked, so both use unkeyed BLAKE2b of crypto_generichash_BYTES.
 * Since the digest covers the whole file, signing has to follow the last change to the program.
 */
#include "platform/security/code_signing.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
  // libsodium's secret key is a 32-byte seed followed by the 32-byte public key, a layout that
  // load relies on.
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                      reinterpret_cast<unsigned char*>(sk.data()));
  return {detail::make_certificate(subject, pk), std::move(sk)};
}

base::Result<SigningIdentity> SigningIdentity::load(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return base::fail("The signing identity {} cannot be read: {}.", file.string(),
                      std::strerror(errno));
  }
  // A permission bit for group or others refuses the file before it is read: 0640 & 077 is 040, so
  // it fails, while 0600 gives 0.
  if ((st.st_mode & 077) != 0) {
    return base::fail(
        "The signing identity {} may be read by others; its secret key must be kept to its "
        "owner (mode 0600).",
        file.string());
  }
  auto text = base::read_file(file, 1 << 16);
  if (!text) return std::unexpected(text.error());
  auto json = base::parse_json(*text, "the signing identity");
  SigningIdentity who;
  auto field = [&](const char* name, std::string& out) {
    auto it = json->find(name);
    return it != json->end() && it->is_string() && unbase64(it->get_ref<const std::string&>(), out);
  };
  // The order matters: `field` dereferences `json`, so parsing must have succeeded and given an
  // object before it runs.
  if (!json || !json->is_object() || !field("certificate", who.certificate) ||
      !field("secret_key", who.secret_key) || who.secret_key.size() != crypto_sign_SECRETKEYBYTES) {
    return base::fail("The file {} holds no signing identity.", file.string());
  }
  // The secret key carries its public half, which must be the certificate's.
  auto key = detail::certificate_key(who.certificate);
  // Compares bytes 32 to 63 of the 64-byte secret key with the certificate's key. With a
  // mismatched pair, signatures would be made that the certificate's key cannot confirm.
  if (!key || who.secret_key.compare(crypto_sign_SECRETKEYBYTES - crypto_sign_PUBLICKEYBYTES,
                                     crypto_sign_PUBLICKEYBYTES, *key) != 0) {
    return base::fail("The signing identity {} does not match its certificate.", file.string());
  }
  return who;
}

base::Status SigningIdentity::save(const std::filesystem::path& file) const {
  std::filesystem::path folder = file.parent_path();
  // EEXIST is accepted and leaves the existing folder's mode as it is. Only the last folder is
  // made, so its parent must exist.
  if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail("The folder {} cannot be made: {}.", folder.string(), std::strerror(errno));
  }
  nlohmann::json out = {{"certificate", base64(certificate)}, {"secret_key", base64(secret_key)}};
  return base::write_whole(file, base::pretty(out) + "\n", 0600);
}

std::string SigningIdentity::certificate_hash() const {
  return hex(sha1(certificate));
}

std::filesystem::path signature_path(const std::filesystem::path& program) {
  return program.string() + std::string(detail::kSignatureSuffix);
}

base::Status sign_code(const std::filesystem::path& program, std::string_view identifier,
                       const SigningIdentity& who) {
  ensure_sodium();
  // A newline in the identifier would add lines to the signed text. The checking side accepts this
  // same set of characters.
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
  // The inner braces make "certificates" a JSON array of one string, so the leaf comes first,
  // where checking looks for the key.
  nlohmann::json out = {{"certificates", {base64(who.certificate)}},
                        {"identifier", std::string(identifier)},
                        {"signature", base64(signature)}};
  return base::write_whole(signature_path(program), base::pretty(out) + "\n", 0644);
}

}  // namespace security
