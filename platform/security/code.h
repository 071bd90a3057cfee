#pragma once
// A program's code and its signature: a program file on disk, or the image a
// running process executes. A signed program carries its signature in a
// detached file beside it (see code_signing.h); the code directory it signs
// holds the signing identifier and a digest of the whole program file, so any
// change to the file after signing breaks the signature.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/security/requirement.h"
#include "platform/security/status.h"

namespace security {

class Code {
 public:
  // The program file at `path`; kStaticCodeNotFound when it is no regular file.
  static std::expected<Code, OSStatus> at_path(const std::filesystem::path& path);
  // The image process `pid` executes (read through /proc, so it is the file the
  // kernel mapped even when the path now names another); kNoSuchCode when there
  // is no such process or its image cannot be read.
  static std::expected<Code, OSStatus> of_process(pid_t pid);
  // This program's own running image.
  static std::expected<Code, OSStatus> self();

  // What the signature says. Unsigned code, or code whose signature does not
  // hold, has no identifier and no certificates, only the digest of its image.
  // The status is kSuccess, kUnsigned or kSignatureFailed accordingly.
  struct Signing {
    CodeInfo info;
    OSStatus status = kSuccess;
  };
  std::expected<Signing, OSStatus> signing_information() const;

  // kSuccess when the signature holds and the code satisfies `requirement`.
  OSStatus check_validity(const Requirement& requirement) const;

  // The requirement this code is known by: its identifier and leaf certificate
  // when validly signed with a certificate, otherwise its exact code digest
  // (which the next build of the program will not match).
  std::expected<std::string, OSStatus> designated_requirement() const;

 private:
  struct Image;
  explicit Code(std::shared_ptr<const Image> image) : image_(std::move(image)) {}
  std::shared_ptr<const Image> image_;
};

}  // namespace security
