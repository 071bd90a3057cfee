#pragma once
// The updater plug-in. Each fetch builds an updater of its own from the
// plug-in: it fetches a release file from a templated address, puts the
// release it offers to the app's own test, downloads the archive and checks
// its minisign signature (and, when the settings ask, the version the
// signature names); later it checks given bytes again and hands them to the
// installer the app registered with the plug-in.
//
// The release file is JSON: "version" (a semantic version, a leading "v"
// allowed), optional "notes" and "pub_date", and either "url" and
// "signature" at the top or a "platforms" object whose key "<target>-<arch>"
// holds them. A 204 answer means there is no update.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace framework::plugins {

// One answer of a GET.
struct FetchAnswer {
  long status = 0;
  std::string body;
};
// A GET of `url` bounded by `timeout` as the fetch reads it (the app's: the
// time it may go without a byte), or the transport's error text.
using Fetch =
    std::function<base::Result<FetchAnswer>(const std::string& url, std::chrono::milliseconds timeout)>;
// Puts verified archive bytes in place of the installation.
using Installer = std::function<base::Status(std::string_view archive)>;

// What the configuration's "updater" record says.
struct UpdaterSettings {
  std::string pubkey;
  std::vector<std::string> endpoints;
  bool insecure_transport = false;  // "dangerousInsecureTransportProtocol": plain http allowed
  bool require_signed_version = false;  // "requireSignedVersion"

  // Absent keys keep their defaults; a key of the wrong type fails.
  static base::Result<UpdaterSettings> read(std::string_view json);
};

// The release a release file offers for this system.
struct Release {
  std::string version;  // canonical: without a leading "v"
  std::string url;
  std::string signature;  // base64 of a minisign signature file
  std::optional<std::string> notes, date;
};

// One fetch's updater.
class UpdateCheck {
 public:
  // Whether the offered release is the one to take, given the running version.
  using ReleaseTest = std::function<bool(const std::string& current, const Release& offered)>;

  // No update, or the release to take.
  base::Result<std::optional<Release>> check() const;
  // The archive, whole, its signature checked; the callbacks get each
  // chunk's size with the total when known, and the end.
  base::Result<std::string> download(
      const Release& release,
      const std::function<void(std::size_t, std::optional<std::size_t>)>& on_chunk,
      const std::function<void()>& on_done) const;
  // Checks `archive` against the release's signature again, then installs it.
  base::Status install(const Release& release, std::string_view archive) const;

 private:
  friend class Updater;
  base::Status verify(const Release& release, std::string_view bytes) const;

  UpdaterSettings settings_;
  std::string key_;
  std::vector<std::string> endpoints_;
  ReleaseTest test_;
  std::chrono::milliseconds timeout_{};
  std::string current_, target_, arch_, bundle_type_;
  Fetch fetch_;
  Installer installer_;
};

class Updater : public Plugin {
 public:
  // `settings_json` is the configuration's "updater" record.
  Updater(std::string settings_json, std::string current_version, Fetch fetch, Installer installer,
          std::string target = "linux", std::string arch = "x86_64",
          std::string bundle_type = "app");
  std::string name() const override { return "updater"; }
  const std::string& settings() const { return settings_json_; }

  // An updater for one fetch: `key` is the base64 of a minisign public-key
  // file (in place of the settings' own), `endpoints` the addresses tried in
  // order (in place of the settings' own when not empty).
  base::Result<UpdateCheck> build(std::string key, std::vector<std::string> endpoints,
                                  UpdateCheck::ReleaseTest test,
                                  std::chrono::milliseconds timeout) const;

  // "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}",
  // plain or percent-encoded, replaced in `address`.
  static std::string fill(std::string address, const std::string& current,
                          const std::string& target, const std::string& arch,
                          const std::string& bundle_type);

 private:
  std::string settings_json_;
  std::string current_, target_, arch_, bundle_type_;
  Fetch fetch_;
  Installer installer_;
};

}  // namespace framework::plugins
