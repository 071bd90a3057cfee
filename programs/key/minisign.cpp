/*
 * Reads minisign public keys and checks signature files against them with libsodium.
 * `parse_public_key` yields the key and its id; `verify` then needs a prehashed signature with the
 * same id and two valid Ed25519 signatures, one over the message's hash and one binding the
 * trusted comment. Malformed input gives nullopt or false, without a reason.
 */
#include "key/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

namespace key::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final line feed adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view b64, std::size_t size) {
  std::vector<std::uint8_t> out(size + 3);
  std::size_t got = 0;
  const char* end = nullptr;
  // With no characters to ignore, decoding stops at the first foreign one, so `end` must reach the
  // end of the input and the length must match exactly.
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || got != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return std::nullopt;
  auto l = lines(text);
  while (!l.empty() && l.back().empty()) l.pop_back();
  if (l.size() != 2 || !l[0].starts_with(kUntrusted)) return std::nullopt;
  // 2 bytes of algorithm, 8 of key id and 32 of key: 42 bytes, or 56 base64 characters.
  auto raw = decode(l[1], 2 + 8 + 32);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

bool verify(const PublicKey& key, std::string_view signature_file, std::string_view message) {
  if (sodium_init() < 0) return false;
  auto l = lines(signature_file);
  while (!l.empty() && l.back().empty()) l.pop_back();
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) return false;
  auto sig = decode(l[1], 2 + 8 + 64);
  auto global = decode(l[3], 64);
  if (!sig || !global) return false;
  // "ED" marks the prehashed form; "Ed" is the legacy form, refused.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return false;
  // The id only tells which key was meant; the proof is in the signature checks below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) return false;

  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  // The signature follows the 2 algorithm bytes and the 8 id bytes.
  const unsigned char* signature = sig->data() + 10;
  if (crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) != 0) {
    return false;
  }
  std::string_view comment = l[2].substr(kTrusted.size());
  // The second signature covers the 64 raw bytes of the first and then the comment without its
  // prefix: a comment "v1" makes 66 bytes. A changed comment, or one taken from another signature,
  // fails here.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment.append(comment);
  return crypto_sign_verify_detached(global->data(),
                                     reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                     signed_comment.size(), key.key.data()) == 0;
}

}  // namespace key::minisign
