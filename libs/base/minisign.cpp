/*
 * Reads minisign key and signature texts into fixed-size arrays and checks them with libsodium.
 * Both parsers split the text into lines, decode the base64 lines to an exact length and cut the
 * bytes at fixed offsets: two algorithm letters, eight bytes of key id, then the key or signature.
 * Verification works on the parsed structs and needs two checks to pass, one over the message
 * digest and one over the trusted comment. Parsing alone proves nothing about that comment, so
 * verify before relying on a field taken from it.
 */
#include "base/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace base::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text` and last only as long as its buffer. "a\r\nb\n\n" gives "a" and "b":
// blank lines at the end are dropped, but one in the middle stays and counts.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view b64, std::size_t size) {
  std::vector<std::uint8_t> out(size + 3);
  std::size_t got = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first character that is not base64 and still
  // reports success, so trailing characters show only in the comparison of `end`.
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || got != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  // `sodium_init` returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return fail("the signature library could not start");
  auto l = lines(text);
  if (l.size() != 2 || !l[0].starts_with(kUntrusted))
    return fail("a public key is a comment line and a key line");
  auto raw = decode(l[1], 2 + 8 + 32);
  if (!raw) return fail("the key line is not the base64 of a key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (sodium_init() < 0) return fail("the signature library could not start");
  auto l = lines(text);
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted))
    return fail("a signature is four lines: two comments, the signature and the global signature");
  auto sig = decode(l[1], 2 + 8 + 64);
  if (!sig) return fail("the signature line is not the base64 of a signature");
  auto global = decode(l[3], 64);
  if (!global) return fail("the global signature line is not the base64 of a signature");
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
    return fail("the signature is not an Ed25519 signature");
  Signature s;
  s.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

bool verify(const PublicKey& key, const Signature& s, std::string_view message) {
  if (sodium_init() < 0 || !s.prehashed || s.key_id != key.key_id) return false;
  // The digest length is a parameter of BLAKE2b itself: a shorter digest is a different hash, not
  // a prefix of this one, so the size must stay 64 bytes.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  if (crypto_sign_verify_detached(s.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return false;
  // The global signature covers the 64 raw signature bytes followed by the comment. This ties the
  // comment to this signature, so one from another signature by the same key fails.
  std::string signed_comment(reinterpret_cast<const char*>(s.signature.data()), 64);
  signed_comment.append(s.trusted_comment);
  return crypto_sign_verify_detached(s.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                     signed_comment.size(), key.key.data()) == 0;
}

bool verify(const PublicKey& key, std::string_view signature_file, std::string_view message) {
  auto s = parse_signature(signature_file);
  return s && verify(key, *s, message);
}

// With "a:1\tversion:2" and the prefix "version:", the first field fails, the text after the tab
// is tried next, and "2" is returned as a view into `comment`.
std::optional<std::string_view> trusted_field(std::string_view comment, std::string_view prefix) {
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(prefix)) return field.substr(prefix.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment = comment.substr(tab + 1);
  }
}

}  // namespace base::minisign
