#pragma once
// The server's app file "/ombrel-app.json": what a server of this product
// publishes about itself and offers the desktop app, read strictly.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "server/reach.h"

namespace server {

// One helper archive for one system.
struct HelperFile {
  std::string url;        // where the archive lies
  std::string signature;  // its detached signature
  std::uint64_t size = 0;
  std::string sha256;  // hexadecimal
  friend bool operator==(const HelperFile&, const HelperFile&) = default;
};

// The helper build that the server offers.
struct HelperOffer {
  std::string build;
  std::optional<std::string> commit;
  std::optional<std::string> date;
  std::optional<HelperFile> macos;
  std::optional<HelperFile> windows;
  std::optional<HelperFile> macos_x64;  // "macos-x64"
  std::optional<HelperFile> linux_x64;  // "linux-x64", this build's own
  std::optional<std::string> problem;   // the server's words about its offer

  // The archive for the system key "macos", "windows", "macos-x64" or
  // "linux-x64"; no fall-back from one key to another.
  const HelperFile* file_for(std::string_view system) const;
  friend bool operator==(const HelperOffer&, const HelperOffer&) = default;
};

struct Downloads {
  std::optional<std::string> macos;
  std::optional<std::string> windows;
  friend bool operator==(const Downloads&, const Downloads&) = default;
};

// What the server offers the desktop app.
struct AppPart {
  std::optional<std::string> version;           // wanted when no per-system entry applies
  std::map<std::string, std::string> versions;  // wanted version per system key
  std::optional<std::string> update;            // update manifest; "{system}" stands for the key
  Downloads downloads;
  std::optional<HelperOffer> helper;
  friend bool operator==(const AppPart&, const AppPart&) = default;
};

struct ServerFile {
  std::uint32_t ombrel = 0;  // the file's format number
  std::string name;
  std::string web;
  std::string api;
  std::string anon_key;  // "anonKey"
  std::optional<std::uint64_t> schema;
  AppPart app;

  // The update manifest's address for one system: "update" with "{system}"
  // replaced, read against the server's origin.
  std::optional<base::Url> update_url(std::string_view origin, std::string_view system) const;
  // The app version that the server wants for one system.
  std::optional<std::string> wanted_version(std::string_view system) const;
  friend bool operator==(const ServerFile&, const ServerFile&) = default;
};

using FileOrReach = std::expected<ServerFile, Reach>;

// Reads a whole document: `NotOmbrel` when it is not an app file, `TooOld`
// when its format number is above 1.
FileOrReach parse(std::string_view text);

// The path of the app file at every server's origin.
inline constexpr std::string_view kAppFilePath = "/ombrel-app.json";
// The largest app file read; a longer answer is refused.
inline constexpr std::size_t kMaxAppFile = 1 << 20;
inline constexpr std::chrono::milliseconds kFetchTimeout{6000};

// Fetches and reads the app file of the server at `origin` (as `origin_of`
// gives it): one GET of origin + "/ombrel-app.json", redirects not followed,
// `timeout` for the whole exchange. Blocks: run it on the blocking pool.
FileOrReach fetch(std::string_view origin, std::chrono::milliseconds timeout = kFetchTimeout);

}  // namespace server
