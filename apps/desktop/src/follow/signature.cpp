/*
 * Checks a minisign signature over a block of data, where key and signature each arrive as the
 * base64 of minisign's own text form. The key is decoded and parsed before the signature, so a bad
 * key is the error reported when both are bad. The data is looked at only once both have parsed.
 */
#include "follow/signature.h"

#include <string>

#include "base/minisign.h"
#include "base/utf8.h"
#include "platform/security/digest.h"

namespace follow {
namespace {

// The decoded text, or what is wrong with it: "not base64" or "not text".
base::Result<std::string> decoded_text(std::string_view b64) {
  std::string out;
  // Blanks around the value are trimmed first, so a file's trailing newline does not make it bad
  // base64.
  if (!security::unbase64(base::trim_space(b64), out)) return base::fail("not base64");
  if (!base::utf8::valid(out)) return base::fail("not text");
  return out;
}

}  // namespace

base::Status verify(std::string_view data, std::string_view signature, std::string_view key) {
  auto key_text = decoded_text(key);
  if (!key_text) return base::fail("the app's update key is {}.", key_text.error());
  auto public_key = base::minisign::parse_public_key(*key_text);
  if (!public_key) return base::fail("the app's update key does not read: {}", public_key.error());
  auto signature_text = decoded_text(signature);
  if (!signature_text) return base::fail("the helper's signature is {}.", signature_text.error());
  auto parsed = base::minisign::parse_signature(*signature_text);
  if (!parsed) return base::fail("the helper's signature does not read: {}", parsed.error());
  if (!base::minisign::verify(*public_key, *parsed, data))
    return base::fail("its signature was not made with the app's update key, so it was not used.");
  return {};
}

}  // namespace follow
