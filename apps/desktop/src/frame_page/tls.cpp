#include "frame_page/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace frame_page::tls {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// The step that failed with OpenSSL's own reason, as one sentence.
std::string failed(std::string_view step) {
  char reason[256] = "no reason given";
  // ERR_get_error takes the oldest queued error; clearing the rest keeps them from being blamed
  // for a later step.
  if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
  ERR_clear_error();
  return std::string(step) + " failed: " + reason;
}

std::expected<Cert, std::string> self_signed(EVP_PKEY* key) {
  Cert cert(X509_new());
  if (!cert) return std::unexpected(failed("Making the certificate"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(failed("Drawing a serial"));
  // Clearing the top bit turns a first byte of 0x9c into 0x1c, so the DER integer needs no leading
  // zero byte and stays within 16 bytes.
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!serial_set) return std::unexpected(failed("Setting the serial"));

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>("Ombrel sealed frame (this computer)");
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  Ext san(X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1"));
  // Validity starts an hour back, which leaves room for a clock that is set back a little. The
  // name must be filled before X509_set_issuer_name copies it, and X509_add_ext copies san, which
  // Ext still frees.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) ||
      X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
      !san || X509_add_ext(cert.get(), san.get(), -1) != 1)
    return std::unexpected(failed("Filling in the certificate"));
  // The signature covers the fields set above, so signing comes last; success is a length, hence
  // the test against 0.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
    return std::unexpected(failed("Signing the certificate"));
  return cert;
}

}  // namespace

std::expected<Config, std::string> make(std::uint16_t port, const Pin& pin) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(failed("Generating the P-256 key"));
  auto cert = self_signed(key.get());
  if (!cert) return std::unexpected(cert.error());

  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert->get(), &der);
  if (der_len <= 0) return std::unexpected(failed("Encoding the certificate"));
  std::string der_bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_len));
  OPENSSL_free(der);

  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected(failed("Making the TLS configuration"));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // The context takes its own references to the certificate and key, so the local ones can go when
  // make returns.
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx.get(), cert->get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    return std::unexpected(failed("Setting up the TLS configuration"));

  // No step below returns an error, so a pinned certificate is one the caller also receives; an
  // empty pin is skipped.
  if (pin) pin("127.0.0.1", port, der_bytes);
  return Config{std::move(ctx), std::move(der_bytes)};
}

}  // namespace frame_page::tls
