/*
 * Fetches a server's app file and turns its JSON into a ServerFile, or into the Reach that says
 * why there is none. fetch makes the request and hands the body to parse, which looks at the
 * format number alone before read_server_file and the smaller readers take the whole record apart.
 * Those readers stop at the first error and pass its text upwards, but parse drops the text and
 * answers NotOmbrel. So one malformed field, even deep in the helper offer, rejects the whole
 * file.
 */
#include "server/server_file.h"

#include <limits>

#include "base/utf8.h"
#include "server/strict_json.h"

namespace server {
namespace {

namespace sj = server::strict;
using base::Result;

// `TRY(var, expr)`-style helpers keep the record readers flat.
#define READ_OR_FAIL(target, expr)                                   \
  do {                                                               \
    auto read_result_ = (expr);                                      \
    if (!read_result_) return std::unexpected(read_result_.error()); \
    target = std::move(*read_result_);                               \
  } while (0)

// Only an absent key is reported as missing; a value of the wrong kind is left to the error of
// sj::text.
Result<std::string> required_text(const sj::Record& r, std::string_view key) {
  const sj::Value* v = r.get(key);
  if (!v) return base::fail("\"{}\" is missing", key);
  return sj::text(*v);
}

Result<HelperFile> read_helper_file(const sj::Value& v) {
  HelperFile f;
  sj::Record r;
  READ_OR_FAIL(r, sj::Record::read(v, {"url", "signature", "size", "sha256"}, false));
  READ_OR_FAIL(f.url, required_text(r, "url"));
  READ_OR_FAIL(f.signature, required_text(r, "signature"));
  // An absent size stays 0 and an absent sha256 stays empty. A null is not skipped here, as it is
  // for "helper" and "schema", but handed to the strict reader. The macro's do/while form makes it
  // a single statement, so it can follow an if without braces.
  if (const sj::Value* s = r.get("size"))
    READ_OR_FAIL(f.size, sj::whole(*s, std::numeric_limits<std::uint64_t>::max()));
  if (const sj::Value* s = r.get("sha256")) READ_OR_FAIL(f.sha256, sj::text(*s));
  return f;
}

// There are three outcomes: an empty optional for an absent or null key, a filled one for a good
// archive, and an error for a malformed one.
Result<std::optional<HelperFile>> optional_helper_file(const sj::Value* v) {
  if (!v || v->is_null()) return std::optional<HelperFile>();
  auto f = read_helper_file(*v);
  if (!f) return std::unexpected(f.error());
  return std::optional<HelperFile>(std::move(*f));
}

Result<HelperOffer> read_helper_offer(const sj::Value& v) {
  HelperOffer o;
  sj::Record r;
  READ_OR_FAIL(r, sj::Record::read(v,
                                   {"build", "commit", "date", "macos", "windows", "macos-x64",
                                    "linux-x64", "problem"},
                                   false));
  // The build is the one field an offer must have; an offer without any archive is still valid.
  READ_OR_FAIL(o.build, required_text(r, "build"));
  READ_OR_FAIL(o.commit, sj::optional_text(r.get("commit")));
  READ_OR_FAIL(o.date, sj::optional_text(r.get("date")));
  READ_OR_FAIL(o.macos, optional_helper_file(r.get("macos")));
  READ_OR_FAIL(o.windows, optional_helper_file(r.get("windows")));
  READ_OR_FAIL(o.macos_x64, optional_helper_file(r.get("macos-x64")));
  READ_OR_FAIL(o.linux_x64, optional_helper_file(r.get("linux-x64")));
  READ_OR_FAIL(o.problem, sj::optional_text(r.get("problem")));
  return o;
}

Result<AppPart> read_app_part(const sj::Value& v) {
  AppPart a;
  sj::Record r;
  READ_OR_FAIL(
      r, sj::Record::read(v, {"version", "versions", "update", "downloads", "helper"}, false));
  READ_OR_FAIL(a.version, sj::optional_text(r.get("version")));
  if (const sj::Value* m = r.get("versions")) {
    // A null "versions" fails here as well, since only a missing key counts as not given.
    if (m->kind != sj::Value::Kind::Object) return base::fail("\"versions\" is not an object");
    // A map, not a record: a key given twice keeps its last value.
    for (const auto& [key, value] : m->members) READ_OR_FAIL(a.versions[key], sj::text(value));
  }
  READ_OR_FAIL(a.update, sj::optional_text(r.get("update")));
  if (const sj::Value* d = r.get("downloads")) {
    sj::Record dr;
    READ_OR_FAIL(dr, sj::Record::read(*d, {"macos", "windows"}, false));
    READ_OR_FAIL(a.downloads.macos, sj::optional_text(dr.get("macos")));
    READ_OR_FAIL(a.downloads.windows, sj::optional_text(dr.get("windows")));
  }
  if (const sj::Value* h = r.get("helper"); h && !h->is_null()) {
    HelperOffer offer;
    READ_OR_FAIL(offer, read_helper_offer(*h));
    a.helper = std::move(offer);
  }
  return a;
}

Result<ServerFile> read_server_file(const sj::Value& v) {
  ServerFile f;
  sj::Record r;
  READ_OR_FAIL(
      r, sj::Record::read(v, {"ombrel", "name", "web", "api", "anonKey", "schema", "app"}, false));
  const sj::Value* ombrel = r.get("ombrel");
  if (!ombrel) return base::fail("\"ombrel\" is missing");
  // The number is read as 64 bits under a 32-bit limit, so the cast below loses nothing.
  std::uint64_t format = 0;
  READ_OR_FAIL(format, sj::whole(*ombrel, std::numeric_limits<std::uint32_t>::max()));
  f.ombrel = static_cast<std::uint32_t>(format);
  READ_OR_FAIL(f.name, required_text(r, "name"));
  READ_OR_FAIL(f.web, required_text(r, "web"));
  READ_OR_FAIL(f.api, required_text(r, "api"));
  READ_OR_FAIL(f.anon_key, required_text(r, "anonKey"));
  // Absent and null both leave schema unset, which stays distinct from a schema of 0.
  if (const sj::Value* s = r.get("schema"); s && !s->is_null()) {
    std::uint64_t schema = 0;
    READ_OR_FAIL(schema, sj::whole(*s, std::numeric_limits<std::uint64_t>::max()));
    f.schema = schema;
  }
  // Without "app" the part keeps its defaults, so the server offers no version, update or helper.
  if (const sj::Value* a = r.get("app")) READ_OR_FAIL(f.app, read_app_part(*a));
  return f;
}

#undef READ_OR_FAIL

}  // namespace

// The pointer leads into this offer, so it is good only while the offer lives and is not changed.
// Null means an unknown system key or a system without an archive.
const HelperFile* HelperOffer::file_for(std::string_view system) const {
  const std::optional<HelperFile>* f = system == "macos"       ? &macos
                                       : system == "windows"   ? &windows
                                       : system == "macos-x64" ? &macos_x64
                                       : system == "linux-x64" ? &linux_x64
                                                               : nullptr;
  return f && *f ? &**f : nullptr;
}

std::optional<base::Url> ServerFile::update_url(std::string_view origin,
                                                std::string_view system) const {
  if (!app.update) return std::nullopt;
  std::string replaced;
  std::string_view rest = *app.update;
  constexpr std::string_view kKey = "{system}";
  // Each round copies the text before the key, adds the system and moves past the key.
  // "/u/{system}.json" with "macos" finds the key at 3, appends "/u/" and "macos", and leaves
  // ".json" for the last append. Inserted text is not searched again.
  for (std::size_t at; (at = rest.find(kKey)) != std::string_view::npos;
       rest.remove_prefix(at + kKey.size()))
    replaced.append(rest.substr(0, at)).append(system);
  replaced.append(rest);
  auto base = base::Url::parse(origin);
  if (!base) return std::nullopt;
  // A relative "update" is resolved against the origin, while a full address in it stands by
  // itself and may name another host.
  auto url = base::Url::parse(replaced, &*base);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::optional<std::string> ServerFile::wanted_version(std::string_view system) const {
  // The entry for the system wins over the general version even when its text is empty.
  if (auto it = app.versions.find(std::string(system)); it != app.versions.end()) return it->second;
  return app.version;
}

FileOrReach parse(std::string_view text) {
  auto not_ombrel = std::unexpected(Reach{Reach::NotOmbrel{}});
  auto tree = strict::parse(text);
  if (!tree || tree->kind != strict::Value::Kind::Object) return not_ombrel;
  // The narrow first reading: only the format number.
  auto shape = strict::Record::narrow(*tree, {"ombrel"});
  if (!shape) return not_ombrel;
  const strict::Value* ombrel = shape->get("ombrel");
  if (!ombrel || ombrel->is_null()) return not_ombrel;
  auto format = strict::whole(*ombrel, std::numeric_limits<std::uint32_t>::max());
  if (!format) return not_ombrel;
  // This must come before the full reading: a newer format may hold fields that the strict readers
  // reject, and the person would then be told NotOmbrel instead of TooOld. Formats 0 and 1 go on,
  // 2 and above stop here.
  if (*format > 1) return std::unexpected(Reach{Reach::TooOld{}});
  auto file = read_server_file(*tree);
  if (!file) return not_ombrel;
  return std::move(*file);
}

FileOrReach fetch(std::string_view origin, std::chrono::milliseconds timeout) {
  http::Request request;
  // The path starts with a slash, so the origin must not end in one.
  request.url = std::string(origin) + std::string(kAppFilePath);
  request.timeout = timeout;
  // With redirects not followed, a 302 falls outside 200 to 299 below and counts as NotOmbrel.
  request.follow_redirects = false;
  request.max_body = kMaxAppFile;
  request.read_error_body = false;
  auto answer = http::send(request);
  // The server answered, with more than any app file: not one of ours.
  if (!answer && answer.error().failure == http::Failure::TooLarge)
    return std::unexpected(Reach{Reach::NotOmbrel{}});
  // The oversized answer has to be picked out before this line, because Reach::nothing would
  // report a server that did answer as one that did not.
  if (!answer) return std::unexpected(Reach::nothing(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(Reach{Reach::NotOmbrel{}});
  return parse(base::utf8::sanitize(answer->body));
}

}  // namespace server
