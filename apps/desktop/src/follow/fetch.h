#pragma once
// Fetching helper archives: the server's own from its "/app/" folder, and the
// one published for the same commit on the maker's download site. Every
// archive is held whole in memory and checked by its signature before it is
// handed on. Blocking: run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "server/server_file.h"

namespace follow {

// No helper archive is larger than `limits().archive` (follow/limits.h).
inline constexpr std::chrono::seconds kArchiveTimeout{600};
inline constexpr std::chrono::seconds kManifestTimeout{20};
// Redirects followed per request on the download site; none on the server.
inline constexpr long kPublishedRedirects = 3;

// Where archives come from and whom to trust for them.
struct Network {
  std::vector<std::string> downloads;  // the published locations, in the order tried
  std::string ca_file;  // certificates trusted in place of the system's (empty: the system's)
};
// The built-in download locations and the system's certificates.
Network default_network();

// The server's archive URL for the offer's path, which must lie in its own
// "/app/" folder.
base::Result<base::Url> archive_url(std::string_view origin, std::string_view path);

// Fetches the server's own archive for this system and checks its signature.
base::Result<std::string> fetch_checked(std::string_view origin, const server::HelperFile& file,
                                        std::string_view key, const Network& network);

// The 7-character short form of a commit of 7 to 40 lower-case hex digits.
std::optional<std::string> short_commit(std::string_view commit);

struct PublishedFile {
  std::string file;
  std::string signature;
  std::string build;
};
// The entry for `system` of a published manifest, checked against the commit.
base::Result<PublishedFile> published_file(const nlohmann::json& manifest,
                                           std::string_view short_commit, std::string_view system);

struct Published {
  std::string archive;
  std::string build;
};
// The helper published for a commit, from the first location that has a
// good one; otherwise each location's failure, joined.
base::Result<Published> fetch_published(std::string_view short_commit, std::string_view key,
                                        const Network& network);

}  // namespace follow
