#pragma once
// Clearing a removed server's home: this computer's sign-in keys for that
// server, then its files, or the whole folder when it was that server's own.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace ombrels {

// The programs that delete a server's keychain entries.
struct Keystore {
  // The macOS keychain's own tool; this system has none unless a file is at
  // this path, and then it runs.
  std::filesystem::path security = "/usr/bin/security";
  // Found through the program search path.
  std::string secret_tool = "secret-tool";
  // The keychain gatekeeper `ombrel-key` beside the app's program.
  std::optional<std::filesystem::path> gatekeeper;
};

// The keychain service under which the helper keeps this computer's key.
std::string helper_service();

// Clears `home`: with `whole` the folder goes (`repos` always stays), else
// only the server's own files in a home shared with others. A home that is
// missing is cleared already; one that cannot be looked at is an error.
base::Status clear_home(const std::filesystem::path& home, bool whole, const Keystore& keystore);

inline constexpr const char* kBadComputerId =
    "machine.json names a computer id the keystore cannot name";
inline constexpr const char* kNoGatekeeper =
    "the gatekeeper's keychain entry is removed by the gatekeeper, and this app has none beside it";

}  // namespace ombrels
