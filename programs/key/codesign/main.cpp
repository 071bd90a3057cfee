// ombrel-codesign: the signing tool of a release. It keeps the build's signing
// identity (a leaf certificate and its secret key, in a file only its owner
// may read) and signs programs with it, so that `ombrel-key` finds itself
// signed and vouches for a helper signed by the same certificate.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/security/code_signing.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ombrel-codesign identity <identity file> <subject>\n"
    "       ombrel-codesign sign <identity file> <identifier> <program>...";

int fail(std::string_view message) {
  std::fputs(fmt::format("ombrel-codesign: {}\n", message).c_str(), stderr);
  return 1;
}

// Makes the identity unless the file holds a usable one already. A new one's
// certificate hash, which code requirements name it by, is printed.
int identity(const std::string& file, const std::string& subject) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    auto kept = security::SigningIdentity::load(file);
    return kept ? 0 : fail(kept.error());
  }
  if (errno != ENOENT) return fail(fmt::format("The file {} cannot be looked at.", file));
  if (subject.empty() || subject.find('\n') != std::string::npos) {
    return fail("A signing identity needs a subject of one line.");
  }
  auto made = security::SigningIdentity::generate(subject);
  if (auto saved = made.save(file); !saved) return fail(saved.error());
  std::puts(fmt::format("made the signing identity {}: certificate leaf = H\"{}\"", file,
                        made.certificate_hash())
                .c_str());
  return 0;
}

int sign(const std::string& file, const std::string& identifier,
         const std::vector<std::string>& programs) {
  auto who = security::SigningIdentity::load(file);
  if (!who) return fail(who.error());
  for (const std::string& program : programs) {
    if (auto signed_ = security::sign_code(program, identifier, *who); !signed_) {
      return fail(signed_.error());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "identity") return identity(args[1], args[2]);
  if (args.size() >= 4 && args[0] == "sign") {
    return sign(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  std::fputs(fmt::format("{}\n", kUsage).c_str(), stderr);
  return 2;
}
