/*
 * Drives an update from settings text to an installer call. `Updater::build` parses the stored
 * settings, fills in what the caller left out, and copies everything into an `UpdateCheck`, which
 * from then on needs nothing from its `Updater`. `check` turns an endpoint's answer into a
 * `Release`, `download` fetches that release's archive, and `install` passes the archive on. These
 * steps record nothing between calls, so the caller carries the `Release` and the bytes from one
 * to the next. Both `download` and `install` go through `verify`, so neither relies on the other
 * having run.
 */
#include "framework/plugins/updater.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/minisign.h"
#include "base/utf8.h"
#include "base/url.h"
#include "platform/security/digest.h"

namespace framework::plugins {
namespace {

// Tests the text without converting it, so a long number cannot overflow. "0" and "10" pass; ""
// and "01" fail.
bool numeric(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return s.size() == 1 || s[0] != '0';
}

// Walks the dot-separated parts, each of which must be non-empty: "rc.1" passes, while "rc..1" and
// "rc." fail on an empty part.
bool identifiers(std::string_view s, bool no_leading_zero) {
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty() ||
        id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
            std::string_view::npos)
      return false;
    // Only an all-digit part is held to the leading-zero rule: with the flag set "01" fails, but
    // "01a" passes.
    if (no_leading_zero && id.find_first_not_of("0123456789") == std::string_view::npos &&
        !numeric(id))
      return false;
    if (dot == std::string_view::npos) return true;
    s = s.substr(dot + 1);
  }
}

// The canonical text of a semantic version (a leading "v" dropped), or none.
std::optional<std::string> canonical(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  std::string_view core = text;
  // The "+" part is cut off before the "-" is looked for, because build metadata may itself hold a
  // dash: in "1.2.3+a-b" nothing is a pre-release. "1.2.3-rc.1+b7" shrinks to "1.2.3-rc.1" here
  // and to "1.2.3" below.
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    if (!identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    if (!identifiers(core.substr(dash + 1), true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  std::size_t a = core.find('.');
  // With no first dot the second search is skipped, since `npos + 1` wraps to 0 and would search
  // from the start again.
  std::size_t b = a == std::string_view::npos ? a : core.find('.', a + 1);
  if (b == std::string_view::npos || !numeric(core.substr(0, a)) ||
      !numeric(core.substr(a + 1, b - a - 1)) || !numeric(core.substr(b + 1)))
    return std::nullopt;
  // Returns the whole text, pre-release and build metadata included; `core` served only for
  // checking.
  return std::string(text);
}

// The search resumes after the inserted text, so a replacement that contains `what` cannot loop
// forever. `what` must not be empty.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

base::Status secure_enough(const std::string& address, bool insecure) {
  auto url = base::Url::parse(address);
  if (!url) return base::fail("the update address {} is not a URL", address);
  if (url->scheme() == "https") return {};
  if (url->scheme() == "http" && insecure) return {};
  return base::fail("the update address {} must use https", address);
}

// A missing key and a value that is not a string look the same to the caller, so a "notes" of null
// simply counts as absent.
std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The release of one release file.
base::Result<Release> read_release(const std::string& body, const std::string& platform) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return base::fail("the release file is not a JSON object");
  auto version_text = text_at(json, "version");
  if (!version_text) return base::fail("the release file names no version");
  auto version = canonical(*version_text);
  if (!version) return base::fail("the release file's version {} is not a semantic version", *version_text);
  Release r;
  r.version = *version;
  r.notes = text_at(json, "notes");
  r.date = text_at(json, "pub_date");
  const nlohmann::json* entry = &json;
  // The mere presence of a top-level "url" selects the flat form; "platforms" is then not
  // consulted, even if that "url" turns out unusable.
  if (!json.contains("url")) {
    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object() || !platforms->contains(platform))
      return base::fail("the platform {} was not found in the response's platforms", platform);
    // `contains` has already passed, so this `[]` finds the entry and does not insert a null one.
    // `entry` points into `json`, which must outlive it.
    entry = &(*platforms)[platform];
    if (!entry->is_object()) return base::fail("the release file's entry for {} is not an object", platform);
  }
  auto url = text_at(*entry, "url");
  auto signature = text_at(*entry, "signature");
  if (!url || !signature)
    return base::fail("the release file's entry for {} lacks its url or signature", platform);
  r.url = *url;
  r.signature = *signature;
  return r;
}

}  // namespace

base::Result<UpdaterSettings> UpdaterSettings::read(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return base::fail("the updater's settings are not a JSON object");
  UpdaterSettings s;
  // `get` throws on a value of another type, null included; the catch turns that into a failed
  // result.
  try {
    if (json.contains("pubkey")) s.pubkey = json["pubkey"].get<std::string>();
    if (json.contains("endpoints")) s.endpoints = json["endpoints"].get<std::vector<std::string>>();
    if (json.contains("dangerousInsecureTransportProtocol"))
      s.insecure_transport = json["dangerousInsecureTransportProtocol"].get<bool>();
    if (json.contains("requireSignedVersion"))
      s.require_signed_version = json["requireSignedVersion"].get<bool>();
  } catch (const nlohmann::json::exception& e) {
    return base::fail("the updater's settings do not read: {}", e.what());
  }
  return s;
}

Updater::Updater(std::string settings_json, std::string current_version, Fetch fetch,
                 Installer installer, std::string target, std::string arch,
                 std::string bundle_type)
    : settings_json_(std::move(settings_json)),
      current_(std::move(current_version)),
      target_(std::move(target)),
      arch_(std::move(arch)),
      bundle_type_(std::move(bundle_type)),
      fetch_(std::move(fetch)),
      installer_(std::move(installer)) {}

std::string Updater::fill(std::string address, const std::string& current,
                          const std::string& target, const std::string& arch,
                          const std::string& bundle_type) {
  const std::pair<const char*, const std::string*> names[] = {
      {"current_version", &current}, {"target", &target}, {"arch", &arch},
      {"bundle_type", &bundle_type}};
  for (const auto& [name, value] : names) {
    // The doubled braces are `fmt` escapes: for "arch" this yields "{{arch}}". The next two lines
    // cover the percent-encoded form in upper- and lower-case hex.
    replace_all(address, fmt::format("{{{{{}}}}}", name), *value);
    replace_all(address, fmt::format("%7B%7B{}%7D%7D", name), *value);
    replace_all(address, fmt::format("%7b%7b{}%7d%7d", name), *value);
  }
  return address;
}

base::Result<UpdateCheck> Updater::build(std::string key, std::vector<std::string> endpoints,
                                         UpdateCheck::ReleaseTest test,
                                         std::chrono::milliseconds timeout) const {
  auto settings = UpdaterSettings::read(settings_json_);
  if (!settings) return std::unexpected(settings.error());
  if (key.empty()) key = settings->pubkey;
  if (key.empty()) return base::fail("the updater has no public key");
  if (endpoints.empty()) endpoints = settings->endpoints;
  if (endpoints.empty()) return base::fail("the updater has no endpoints");
  // The caller's own endpoints are held to the settings' transport rule too, and one unfit address
  // fails the whole build.
  for (const auto& e : endpoints)
    if (auto ok = secure_enough(e, settings->insecure_transport); !ok) return std::unexpected(ok.error());
  // Checked here so that `check` and `download` can call `fetch_` untested; a missing installer
  // shows only in `install`.
  if (!fetch_) return base::fail("the updater cannot reach the network");
  UpdateCheck u;
  // Moved only now, because the key, endpoints and transport flag above are read from `settings`.
  u.settings_ = std::move(*settings);
  u.key_ = std::move(key);
  u.endpoints_ = std::move(endpoints);
  u.test_ = std::move(test);
  u.timeout_ = timeout;
  u.current_ = current_;
  u.target_ = target_;
  u.arch_ = arch_;
  u.bundle_type_ = bundle_type_;
  u.fetch_ = fetch_;
  u.installer_ = installer_;
  return u;
}

base::Result<std::optional<Release>> UpdateCheck::check() const {
  const std::string platform = target_ + "-" + arch_;
  std::string last_error;
  // Each address in turn; the first that answers decides.
  for (const auto& endpoint : endpoints_) {
    std::string address = Updater::fill(endpoint, current_, target_, arch_, bundle_type_);
    auto answer = fetch_(address, timeout_);
    if (!answer) {
      last_error = fmt::format("could not fetch the release file {}: {}", address, answer.error());
      continue;
    }
    // Must come before the range test: 204 lies within 200 to 299, and its empty body would fail
    // as a release file.
    if (answer->status == 204) return std::optional<Release>{};
    if (answer->status < 200 || answer->status > 299) {
      last_error = fmt::format("the release file {} answered {}", address, answer->status);
      continue;
    }
    // A release file that does not read ends the check with its error; only failed fetches and
    // statuses outside 200 to 299 move on to the next endpoint.
    auto release = read_release(answer->body, platform);
    if (!release) return std::unexpected(release.error());
    // Versions are compared by the test alone; without one, the offered release is returned
    // whatever its version.
    if (test_ && !test_(current_, *release)) return std::optional<Release>{};
    return std::optional<Release>{std::move(*release)};
  }
  // Reached when no endpoint gave a usable answer; only the last one's error is reported. `build`
  // refuses an empty list, so there is one.
  return std::unexpected(last_error);
}

base::Status UpdateCheck::verify(const Release& release, std::string_view bytes) const {
  std::string key_text, signature_text;
  if (!security::unbase64(base::trim_space(key_), key_text)) return base::fail("the update key is not base64");
  auto key = base::minisign::parse_public_key(key_text);
  if (!key) return base::fail("the update key does not read: {}", key.error());
  if (!security::unbase64(base::trim_space(release.signature), signature_text))
    return base::fail("the release's signature is not base64");
  auto signature = base::minisign::parse_signature(signature_text);
  if (!signature) return base::fail("the release's signature does not read: {}", signature.error());
  if (!base::minisign::verify(*key, *signature, bytes))
    return base::fail("the release's signature does not match its archive and the update key");
  if (!settings_.require_signed_version) return {};
  auto named = base::minisign::trusted_field(signature->trusted_comment, "version:");
  if (!named) return base::fail("the release's signature does not specify the version it was signed for");
  // An exact text comparison with the canonical version: a release file's "v1.4.0" is held as
  // "1.4.0", so the signed field must read "1.4.0".
  if (base::trim_space(*named) != release.version)
    return base::fail("the release was signed for version {}, not {}", base::trim_space(*named),
                      release.version);
  return {};
}

base::Result<std::string> UpdateCheck::download(
    const Release& release,
    const std::function<void(std::size_t, std::optional<std::size_t>)>& on_chunk,
    const std::function<void()>& on_done) const {
  // This address comes from the release file, so the check of the endpoints in `build` did not
  // cover it.
  if (auto ok = secure_enough(release.url, settings_.insecure_transport); !ok)
    return std::unexpected(ok.error());
  auto answer = fetch_(release.url, timeout_);
  if (!answer) return base::fail("could not download {}: {}", release.url, answer.error());
  if (answer->status < 200 || answer->status > 299)
    return base::fail("the download {} answered {}", release.url, answer->status);
  // The fetch returns the body whole, so there is one call: 5000 bytes report as (5000, 5000).
  // Both callbacks run before the signature check, so `on_done` marks the end of the transfer, not
  // acceptance.
  if (on_chunk) on_chunk(answer->body.size(), answer->body.size());
  if (on_done) on_done();
  if (auto ok = verify(release, answer->body); !ok) return std::unexpected(ok.error());
  // `body` is a member of the result, not a local, so without the explicit move the archive would
  // be copied.
  return std::move(answer->body);
}

base::Status UpdateCheck::install(const Release& release, std::string_view archive) const {
  // The bytes come back from the caller, so they are checked anew before the installer sees them.
  if (auto ok = verify(release, archive); !ok) return ok;
  if (!installer_) return base::fail("the updater has no installer");
  return installer_(archive);
}

}  // namespace framework::plugins
