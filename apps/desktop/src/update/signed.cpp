/*
 * Decides whether downloaded update bytes may be used, and whether a version lies below the oldest
 * one allowed. `signed_for` reads the key, then the signature, verifies the bytes, and only then
 * looks at the version in the trusted comment, because that text counts for nothing until the
 * signature holds. `below_app_floor` works apart from it: it parses two versions and compares them
 * part by part, leaving the dotted tails to `compare_pre`. No state is kept between calls.
 */
#include "update/signed.h"

#include <string>

#include "base/minisign.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/security/digest.h"
#include "update/status.h"

namespace update {
namespace {

// Bad base64 and bytes that are not UTF-8 both give nothing, so the minisign parsers receive only
// valid text.
std::optional<std::string> decoded_text(std::string_view b64) {
  std::string out;
  if (!security::unbase64(base::trim_space(b64), out) || !base::utf8::valid(out)) return std::nullopt;
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release precedence: identifiers left to right, numbers below words,
// numbers numerically, words by their bytes, a shorter list lower.
int compare_pre(std::string_view a, std::string_view b) {
  while (true) {
    // The list that runs out first is lower: "rc" against "rc.1" leaves a empty and b at "1", so
    // -1.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view{} : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view{} : b.substr(db + 1);
    bool na = all_digits(ia), nb = all_digits(ib);
    int c = 0;
    // A longer number is larger, decided without converting it, so no length can overflow: in
    // "rc.2" against "rc.10", one digit against two gives -1. This relies on numbers without
    // leading zeros.
    if (na && nb)
      c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = ia.compare(ib);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.empty() && b.empty()) return 0;
  }
}

}  // namespace

base::Status signed_for(std::string_view bytes, std::string_view signature, std::string_view key,
                        std::string_view wanted) {
  auto key_text = decoded_text(key);
  if (!key_text) return base::fail("The app's update key does not read.");
  auto public_key = base::minisign::parse_public_key(*key_text);
  if (!public_key) return base::fail("The app's update key does not read.");
  auto signature_text = decoded_text(signature);
  if (!signature_text) return base::fail("The update's signature does not read.");
  auto parsed = base::minisign::parse_signature(*signature_text);
  if (!parsed) return base::fail("The update's signature does not read.");
  if (!base::minisign::verify(*public_key, *parsed, bytes))
    return base::fail("The update was not signed with Ombrel's update key, so it was not used.");
  auto named = base::minisign::trusted_field(parsed->trusted_comment, "version:");
  if (!named)
    return base::fail(
        "The update offered as Ombrel {} does not say in its signature which version it is (a "
        "release from before {}), so it was not used.",
        wanted, kFloor);
  // The comparison is of text, not of parsed versions: "0.1.30" and "0.1.30+1" do not match.
  if (base::trim_space(*named) != base::trim_space(wanted))
    return base::fail("The update offered as Ombrel {} was signed as Ombrel {}, so it was not used.",
                      wanted, *named);
  return {};
}

bool below_app_floor(std::string_view version, std::string_view floor) {
  auto v = config::parse_version(std::string(base::trim_space(version)));
  auto f = config::parse_version(std::string(floor));
  if (!v || !f) return false;
  if (v->major != f->major) return v->major < f->major;
  if (v->minor != f->minor) return v->minor < f->minor;
  if (v->patch != f->patch) return v->patch < f->patch;
  // A pre-release comes before its release: 0.1.27-rc.1 is below a floor of 0.1.27.
  if (v->pre_release.empty() != f->pre_release.empty()) return !v->pre_release.empty();
  if (int c = compare_pre(v->pre_release, f->pre_release); c != 0) return c < 0;
  // Build metadata last: none is lower than any.
  if (v->build.empty() != f->build.empty()) return v->build.empty();
  return compare_pre(v->build, f->build) < 0;
}

}  // namespace update
