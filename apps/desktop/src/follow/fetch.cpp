/*
 * Downloads helper archives and hands them on only once their signature verifies with the caller's
 * key. An archive comes either from the server, through fetch_checked and the path rules of
 * archive_url, or from the download locations, where fetch_published tries each base in turn and
 * reads a JSON manifest before the archive it names. Both ways share one GET helper that applies
 * the size limit. Failures travel back as text in the result, and the caller joins or shows them.
 */
#include "follow/fetch.h"

#include <fmt/format.h>

#include "base/json.h"
#include "follow/copies.h"
#include "follow/limits.h"
#include "follow/settings.h"
#include "follow/signature.h"
#include "http/http.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

constexpr std::string_view kTooLargeServer =
    "the server's helper is larger than any helper should be.";
constexpr std::string_view kTooLargePublished =
    "the published helper is larger than any helper should be.";

struct Get {
  std::string url;
  std::chrono::milliseconds timeout;
  long redirects;  // followed at most; 0 follows none
  std::string_view too_large;
};

// One GET whose body must fit the archive limit; a declared length above it
// is refused before the body is read.
base::Result<http::Response> get(const Get& g, const Network& network) {
  http::Request req;
  // Any HTTP status comes back as a response here, so callers must check the status themselves.
  // Only a failed transfer or an oversized body becomes an error, the latter in the words the
  // caller chose for its source.
  req.url = g.url;
  req.timeout = g.timeout;
  req.follow_redirects = g.redirects > 0;
  req.max_redirects = g.redirects;
  req.max_body = static_cast<std::size_t>(limits().archive);
  req.read_error_body = false;
  req.ca_file = network.ca_file;
  auto r = http::send(req);
  if (!r) {
    if (r.error().failure == http::Failure::TooLarge) return base::fail(std::string(g.too_large));
    return base::fail("could not fetch {}: {}", g.url, r.error().text);
  }
  return std::move(*r);
}

// Only 2xx passes. With zero redirects allowed, a redirect answer is therefore a failure and its
// target is not fetched.
base::Result<std::string> archive_body(const Get& g, const Network& network) {
  auto r = get(g, network);
  if (!r) return std::unexpected(r.error());
  if (r->status < 200 || r->status > 299)
    return base::fail("{} answered {}.", g.url, http::status_words(r->status));
  return std::move(r->body);
}

// A missing key, a value of another type and a non-object all give "", so callers need just one
// check on the text.
std::string string_or_empty(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// One location's manifest and archive.
base::Result<Published> from_location(std::string_view base, std::string_view short_commit,
                                      std::string_view key, const Network& network) {
  std::string manifest_url = fmt::format("{}/helper-{}.json", base, short_commit);
  auto r = get({manifest_url, kManifestTimeout, kPublishedRedirects, kTooLargePublished}, network);
  if (!r) return std::unexpected(r.error());
  // 404 gets its own words because it means this commit was not published at this location, while
  // other statuses are reported with the URL.
  if (r->status == 404) return base::fail("nothing is published there for it.");
  if (r->status < 200 || r->status > 299)
    return base::fail("{} answered {}.", manifest_url, http::status_words(r->status));
  auto manifest = base::parse_json(r->body, "the manifest");
  if (!manifest) return base::fail("{} is not a helper manifest.", manifest_url);
  // The manifest supplies the archive's name, signature and build, so it has to pass every check
  // before the larger download starts.
  auto file = published_file(*manifest, short_commit, kSystem);
  if (!file) return std::unexpected(file.error());

  std::string url = fmt::format("{}/{}", base, file->file);
  auto body =
      archive_body({url, kArchiveTimeout, kPublishedRedirects, kTooLargePublished}, network);
  if (!body) return std::unexpected(body.error());
  // The manifest itself is not signed here. What counts is that the archive's bytes match the
  // signature under the key, so this must come before the body is moved into the result.
  if (auto ok = verify(*body, file->signature, key); !ok) return std::unexpected(ok.error());
  return Published{std::move(*body), std::move(file->build)};
}

}  // namespace

Network default_network() {
  return {{std::string(settings::kDownloads[0]), std::string(settings::kDownloads[1])}, ""};
}

// Judges a decoded copy of the path but parses the original one. For example, "/app/%2e%2e/x"
// becomes "/app/../x" in the copy and is refused for its "..", while "/app/a%2fb" is judged as
// "/app/a/b" and allowed.
base::Result<base::Url> archive_url(std::string_view origin, std::string_view path) {
  // The URL parser reads "%2e" as a dot in a step and the server may read
  // "%2f" and "%5c" as separators: the checks judge the path with them decoded.
  std::string plain;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
        (path[i + 2] == 'e' || path[i + 2] == 'E' || path[i + 2] == 'f' || path[i + 2] == 'F')) {
      plain += path[i + 2] == 'e' || path[i + 2] == 'E' ? '.' : '/';
      i += 2;
    } else if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '5' &&
               (path[i + 2] == 'c' || path[i + 2] == 'C')) {
      plain += '\\';
      i += 2;
    } else {
      plain += path[i];
    }
  }
  const auto outside = [&] {
    return base::fail("the server names its helper at {}, which is not in its own /app/ folder.",
                      path);
  };
  // The length limits apply to the path as sent, the other tests to the decoded copy. "//" and
  // backslashes are refused too, since a URL parser may treat them as separators.
  if (path.size() < 5 || path.size() > 299 || !plain.starts_with("/app/") ||
      plain.find("..") != std::string::npos || plain.find('\\') != std::string::npos ||
      plain.find("//") != std::string::npos)
    return outside();
  auto base = base::Url::parse(origin);
  if (!base) return std::unexpected(base.error());
  auto url = base::Url::parse(path, &*base);
  // Checks the parser's own result as well, so a path it normalises out of /app/ is refused even
  // if the text checks let it through.
  if (url && !url->pathname().starts_with("/app/")) return outside();
  return url;
}

base::Result<std::string> fetch_checked(std::string_view origin, const server::HelperFile& file,
                                        std::string_view key, const Network& network) {
  auto url = archive_url(origin, file.url);
  if (!url) return std::unexpected(url.error());
  // Zero redirects keeps the request on the URL that archive_url approved; following one could
  // lead outside the server's /app/ folder.
  auto body = archive_body({url->href(), kArchiveTimeout, 0, kTooLargeServer}, network);
  if (!body) return body;
  if (auto ok = verify(*body, file.signature, key); !ok) return std::unexpected(ok.error());
  return body;
}

// Trims surrounding whitespace, then needs 7 to 40 lower-case hex digits: "0123abcdef\n" gives
// "0123abc", while "0123ABC" and "0123ab" give nothing.
std::optional<std::string> short_commit(std::string_view commit) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t begin = commit.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return std::nullopt;
  commit = commit.substr(begin, commit.find_last_not_of(kSpace) - begin + 1);
  if (commit.size() < 7 || commit.size() > 40) return std::nullopt;
  for (char c : commit)
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) return std::nullopt;
  return std::string(commit.substr(0, 7));
}

// The wanted commit must already be in the 7-character form, because it is compared with the
// output of short_commit. The checks run from the manifest as a whole down to the system's entry,
// and the first that fails gives the error.
base::Result<PublishedFile> published_file(const nlohmann::json& manifest, std::string_view wanted,
                                           std::string_view system) {
  if (!manifest.is_object()) return base::fail("its manifest is not one this app knows.");
  auto format = manifest.find("ombrel");
  // Only the JSON integer 1 is accepted; "1" as a string or 1.0 is refused.
  if (format == manifest.end() || !format->is_number_integer() || format->get<std::int64_t>() != 1)
    return base::fail("its manifest is not one this app knows.");
  std::string commit = string_or_empty(manifest, "commit");
  // An unusable commit gives an empty optional, which never equals the wanted text, so it fails
  // here as well.
  if (short_commit(commit) != wanted) return base::fail("its manifest is for another commit.");
  auto build = manifest.find("build");
  // The build must carry the same commit, since its text is later recorded as the identity of the
  // unpacked copy.
  if (build == manifest.end() || !build->is_string() ||
      build->get_ref<const std::string&>().empty() ||
      build->get_ref<const std::string&>().size() > 100 ||
      stamp::commit_of(build->get_ref<const std::string&>()) != wanted)
    return base::fail("its manifest names a build that is not this commit's.");
  const nlohmann::json* entry = nullptr;
  if (auto files = manifest.find("files"); files != manifest.end() && files->is_object())
    if (auto e = files->find(std::string(system)); e != files->end()) entry = &*e;
  // Stands in for a missing entry, so that string_or_empty returns "" and the file name check
  // below reports that this system has no helper.
  static const nlohmann::json kNull;
  const nlohmann::json& e = entry ? *entry : kNull;
  std::string file = string_or_empty(e, "file");
  // The name must equal the one built from the system and the manifest's full commit, so the
  // manifest cannot direct the download to another path.
  if (file != fmt::format("helper-{}-{}.tar.gz", system, commit))
    return base::fail("it has no helper for this system ({}).", system);
  std::string signature = string_or_empty(e, "signature");
  if (signature.size() < 40 || signature.size() > 4000)
    return base::fail("its manifest has no signature for this system's helper.");
  // The size is optional and serves only to refuse early. If it is absent, negative or not an
  // integer it is ignored, and the limit set on the request still bounds the download.
  auto size = e.is_object() ? e.find("size") : e.end();
  bool integer = size != e.end() && size->is_number_integer() &&
                 (size->is_number_unsigned() || size->get<std::int64_t>() >= 0);
  if (integer && size->get<std::uint64_t>() > limits().archive)
    return base::fail("the published helper is larger than any helper should be.");
  return PublishedFile{std::move(file), std::move(signature), build->get<std::string>()};
}

base::Result<Published> fetch_published(std::string_view short_commit, std::string_view key,
                                        const Network& network) {
  std::string failures;
  // A location that fails at any stage, signature included, is skipped for the next one, and its
  // error is kept so that the final text names each location tried.
  for (const std::string& base : network.downloads) {
    auto got = from_location(base, short_commit, key, network);
    if (got) return got;
    if (!failures.empty()) failures.push_back(' ');
    failures += fmt::format("{}: {}", base, got.error());
  }
  return base::fail(failures);
}

}  // namespace follow
