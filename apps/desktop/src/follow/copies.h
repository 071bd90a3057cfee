#pragma once
// Helper copies in the root folder's "bin": the shipped copy and the followed
// copies "server-" + 16 hex digits, each usable only once its ".whole" marker
// exists. Listing and reading copies only reads the file system; every
// problem with an entry leaves it out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace follow {

// One followed helper copy.
struct Copy {
  std::filesystem::path folder;
  std::string build;
  friend bool operator==(const Copy&, const Copy&) = default;
};

// This build's system key, the only "system" a usable copy may name.
inline constexpr std::string_view kSystem = "linux-x64";
// Builds whose count is known and lower are never used.
inline constexpr std::uint64_t kFloor = 2061;
inline constexpr std::string_view kCopyPrefix = "server-";

// The copy's ".whole" is text of at least 7 bytes beginning "server ".
bool whole(const std::filesystem::path& folder);

struct BuildFacts {
  std::string build;
  std::string system;  // empty when "helper.json" names none
};
// The build (required) and system of the copy's "helper.json".
std::optional<BuildFacts> read_build(const std::filesystem::path& folder);

// Copies for a system whose helper hands its sign-in to the keychain
// gatekeeper carry the gatekeeper's signed code list.
bool gatekeeper_ready(const std::filesystem::path& folder, std::string_view system);

// The usable followed copies in root/bin, in directory order.
std::vector<Copy> copies(const std::filesystem::path& root);

}  // namespace follow
