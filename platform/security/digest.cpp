/*
 * Hashes bytes and turns them into text and back for the signature code, using strings as byte
 * buffers.
 */
#include "platform/security/digest.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "platform/security/sodium_init.h"

namespace security {

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  std::array<std::uint8_t, 20> out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha1(), nullptr);
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps bytes from 0x80 up positive, so both indexes stay within 0 to 15: 0xAB
  // gives 10 and 11, "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

bool unbase64(std::string_view text, std::string& out) {
  ensure_sodium();
  // Room for the longest decoding: 8 characters get 8 / 4 * 3 + 3 = 9 bytes and need at most 6.
  // `size` trims the rest below.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // With `end` given, the decoder stops at a foreign character without failing, so the pointer
  // test is what catches trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(size);
  return true;
}

}  // namespace security
