/*
 * Works out who a program is from its open image and the signature file beside it. at_path and
 * of_process pin the image with a descriptor and note the signature's path; signing_information
 * then hashes the image, rebuilds the code directory and checks the signature over it.
 * check_validity and designated_requirement both start from that result. Nothing is cached, so
 * each such call reads the whole image again, and copies of a Code share one Image.
 */
#include "platform/security/code.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "platform/security/code_directory.h"
#include "platform/security/digest.h"
#include "platform/security/sodium_init.h"

namespace security {

// Owns the descriptor, closed when the last Code sharing it goes. An open descriptor keeps naming
// the same file even if its path is replaced or removed meanwhile.
struct Code::Image {
  int fd = -1;
  std::filesystem::path signature;
  ~Image() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

constexpr std::size_t kMaxSignatureBytes = 1 << 20;

// BLAKE2b-256 of everything `fd` holds, read from its start.
std::expected<std::string, OSStatus> file_digest(int fd) {
  ensure_sodium();
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  std::array<unsigned char, 1 << 16> buf;
  off_t at = 0;
  for (;;) {
    // pread takes its own offset and leaves the descriptor's alone, so the shared image can be
    // hashed again from byte 0 on the next call.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kIoError);
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

// The identifier is written into the line-based code directory and between quotes in the
// designated requirement. Without newlines, spaces or quotes it cannot add a line or end the
// quoted text early: "com.example.tool-2" passes, "my tool" does not.
bool identifier_ok(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The signature file's claims, when they are well-formed and the signature
// holds over this image's code directory.
std::optional<CodeInfo> verified(const std::string& text, std::string_view digest) {
  auto json = base::parse_json(text, "the code signature");
  if (!json || !json->is_object()) return std::nullopt;
  auto id = json->find("identifier");
  auto certs = json->find("certificates");
  auto sig = json->find("signature");
  if (id == json->end() || !id->is_string() || !identifier_ok(id->get_ref<const std::string&>()) ||
      certs == json->end() || !certs->is_array() || certs->empty() || sig == json->end() ||
      !sig->is_string()) {
    return std::nullopt;
  }
  CodeInfo info;
  info.identifier = id->get<std::string>();
  for (const auto& c : *certs) {
    std::string der;
    if (!c.is_string() || !unbase64(c.get_ref<const std::string&>(), der)) return std::nullopt;
    info.certificates.push_back(std::move(der));
  }
  std::string signature;
  // The first certificate is the leaf and supplies the key, so a signature that holds binds the
  // code to that certificate; whether it is the wanted one is left to a Requirement. The size test
  // matters because the verify call reads exactly crypto_sign_BYTES from the buffer.
  auto key = detail::certificate_key(info.certificates.front());
  if (!key || !unbase64(sig->get_ref<const std::string&>(), signature) ||
      signature.size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  std::string cd = detail::code_directory(info.identifier, digest);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(cd.data()), cd.size(),
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return std::nullopt;
  }
  info.cdhash = detail::cdhash_of(cd);
  return info;
}

}  // namespace

std::expected<Code, OSStatus> Code::at_path(const std::filesystem::path& path) {
  auto image = std::make_shared<Image>();
  image->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (image->fd < 0 || ::fstat(image->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(kStaticCodeNotFound);
  }
  // The signature lies beside the file itself, also when `path` is a link to it.
  std::error_code ec;
  // The /proc link gives the opened file's real path: if /usr/bin/tool links to /opt/tool/run, the
  // signature is sought at /opt/tool/run.codesig.
  std::filesystem::path file =
      std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", image->fd), ec);
  if (ec) return std::unexpected(kStaticCodeNotFound);
  image->signature = file.string() + std::string(detail::kSignatureSuffix);
  return Code(std::move(image));
}

std::expected<Code, OSStatus> Code::of_process(pid_t pid) {
  if (pid <= 0) return std::unexpected(kNoSuchCode);
  std::string exe = fmt::format("/proc/{}/exe", pid);
  auto image = std::make_shared<Image>();
  image->fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (image->fd < 0) return std::unexpected(kNoSuchCode);
  // The signature lies beside the file the process was started from. A file
  // removed or replaced since then shows as "<path> (deleted)", beside which
  // there is no signature, so the image counts as unsigned.
  std::error_code ec;
  std::filesystem::path started = std::filesystem::read_symlink(exe, ec);
  if (ec) return std::unexpected(kNoSuchCode);
  image->signature = started.string() + std::string(detail::kSignatureSuffix);
  return Code(std::move(image));
}

std::expected<Code, OSStatus> Code::self() {
  return of_process(::getpid());
}

std::expected<Code::Signing, OSStatus> Code::signing_information() const {
  auto digest = file_digest(image_->fd);
  if (!digest) return std::unexpected(digest.error());
  Signing out;
  // Filled in before the signature is looked at, so both failing returns below still carry a
  // digest of the image. A signature that holds replaces the whole info.
  out.info.cdhash = detail::cdhash_of(detail::code_directory("", *digest));
  // Only ENOENT counts as unsigned. A signature that is there but cannot be reached, read or
  // parsed ends as kSignatureFailed.
  if (::access(image_->signature.c_str(), F_OK) != 0 && errno == ENOENT) {
    out.status = kUnsigned;
    return out;
  }
  auto text = base::read_file(image_->signature, kMaxSignatureBytes);
  std::optional<CodeInfo> info = text ? verified(*text, *digest) : std::nullopt;
  if (!info) {
    out.status = kSignatureFailed;
    return out;
  }
  out.info = std::move(*info);
  return out;
}

OSStatus Code::check_validity(const Requirement& requirement) const {
  auto signing = signing_information();
  if (!signing) return signing.error();
  // The status comes first, so unsigned code fails with kUnsigned even if the requirement names
  // just its cdhash.
  if (signing->status != kSuccess) return signing->status;
  return requirement.satisfied_by(signing->info) ? kSuccess : kReqFailed;
}

std::expected<std::string, OSStatus> Code::designated_requirement() const {
  auto signing = signing_information();
  if (!signing) return std::unexpected(signing.error());
  const CodeInfo& info = signing->info;
  // Both kUnsigned and kSignatureFailed fall through to the cdhash form. The leaf is named by the
  // SHA-1 of its decoded bytes, 40 hex digits.
  if (signing->status == kSuccess && !info.certificates.empty()) {
    return fmt::format("identifier \"{}\" and certificate leaf = H\"{}\"", info.identifier,
                       hex(sha1(info.certificates.front())));
  }
  return fmt::format("cdhash H\"{}\"", info.cdhash);
}

}  // namespace security
