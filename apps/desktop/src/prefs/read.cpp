// Reading `prefs.json`: strict about types and repeated keys, lenient about
// missing keys (they take their defaults) and unknown ones (they are skipped).
#include <limits>

#include "base/utf8.h"
#include "prefs/prefs.h"
#include "server/strict_json.h"

namespace prefs {
namespace {

namespace sj = server::strict;
using base::Result;
using base::Status;

// Every record of the file may also be given as an array read by position.
Result<sj::Record> record(const sj::Value& v, std::initializer_list<std::string_view> keys) {
  // The order of `keys` is also the order of the array form, so moving a key in a caller's list
  // changes what such a file means.
  return sj::Record::read(v, keys, true);
}

// Returns from the function that uses it, passing the error on unchanged. The do-while makes it
// one statement, which lets it stand as the body of the unbraced ifs in `read_prefs`.
#define CHECK_OK(expr)                                                         \
  do {                                                                         \
    if (auto check_ = (expr); !check_) return std::unexpected(check_.error()); \
  } while (0)

// A key that is present must have the right type; a missing one keeps `out`.
Status set_text(const sj::Value* v, std::string& out) {
  // Success without touching `out` is what lets each record's member initialisers serve as the
  // defaults for missing keys.
  if (!v) return {};
  auto t = sj::text(*v);
  if (!t) return std::unexpected(t.error());
  out = std::move(*t);
  return {};
}
Status set_bool(const sj::Value* v, bool& out) {
  if (!v) return {};
  auto b = sj::boolean(*v);
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}
Status set_number(const sj::Value* v, double& out) {
  if (!v) return {};
  auto n = sj::number(*v);
  if (!n) return std::unexpected(n.error());
  out = *n;
  return {};
}
// Unlike `set_text`, this hands even a null pointer on and assigns whatever comes back, so on
// success `out` is always overwritten.
Status set_optional_text(const sj::Value* v, std::optional<std::string>& out) {
  auto t = sj::optional_text(v);
  if (!t) return std::unexpected(t.error());
  out = std::move(*t);
  return {};
}

// Reads each item with `read_one` into a fresh `T`, so keys missing from one item take defaults
// and not the values of the item before. One bad item fails the whole list, and `out` may then
// hold the items read so far. An explicit null is an error here, because its kind is not Array.
template <class T, class F>
Status set_list(const sj::Value* v, std::vector<T>& out, F read_one) {
  if (!v) return {};
  if (v->kind != sj::Value::Kind::Array) return base::fail("expected a list");
  out.clear();
  for (const auto& item : v->items) {
    T one;
    CHECK_OK(read_one(item, one));
    out.push_back(std::move(one));
  }
  return {};
}

// A frame given as [10, 20, 800, 600] reads as x 10, y 20, width 800 and height 600. In the object
// form a missing number stays 0.
Status read_frame(const sj::Value& v, Frame& f) {
  auto r = record(v, {"x", "y", "width", "height"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_number(r->get("x"), f.x));
  CHECK_OK(set_number(r->get("y"), f.y));
  CHECK_OK(set_number(r->get("width"), f.width));
  CHECK_OK(set_number(r->get("height"), f.height));
  return {};
}

// A null counts as missing here. The frame is read into a local first, so a bad one leaves `out`
// as it was.
Status set_optional_frame(const sj::Value* v, std::optional<Frame>& out) {
  if (!v || v->is_null()) {
    out.reset();
    return {};
  }
  Frame f;
  CHECK_OK(read_frame(*v, f));
  out = f;
  return {};
}

Status read_meters(const sj::Value& v, MetersWindow& m) {
  auto r = record(v, {"frame", "pinned", "open"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_optional_frame(r->get("frame"), m.frame));
  CHECK_OK(set_bool(r->get("pinned"), m.pinned));
  CHECK_OK(set_bool(r->get("open"), m.open));
  return {};
}

Status read_voice(const sj::Value& v, VoicePrefs& p) {
  auto r = record(v, {"on", "key", "mode", "model", "mic", "language"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_bool(r->get("on"), p.on));
  CHECK_OK(set_text(r->get("key"), p.key));
  CHECK_OK(set_text(r->get("mode"), p.mode));
  CHECK_OK(set_text(r->get("model"), p.model));
  CHECK_OK(set_optional_text(r->get("mic"), p.mic));
  CHECK_OK(set_text(r->get("language"), p.language));
  return {};
}

Status read_other(const sj::Value& v, OtherOmbrel& o) {
  auto r = record(v, {"origin", "name"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_text(r->get("origin"), o.origin));
  CHECK_OK(set_text(r->get("name"), o.name));
  return {};
}

// Tests for the keys itself, since `set_text` would let a missing one pass as an empty string.
// Empty text that is really in the file is still accepted.
Status read_org(const sj::Value& v, Org& o) {
  auto r = record(v, {"id", "name"});
  if (!r) return std::unexpected(r.error());
  // Both keys are required: an organisation without either is unreadable.
  if (!r->get("id") || !r->get("name")) return base::fail("an organisation needs an id and a name");
  CHECK_OK(set_text(r->get("id"), o.id));
  CHECK_OK(set_text(r->get("name"), o.name));
  return {};
}

Status read_remembered(const sj::Value& v, account::Remembered& m) {
  auto r = record(v, {"name", "address"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_text(r->get("name"), m.name));
  CHECK_OK(set_text(r->get("address"), m.address));
  return {};
}

// Missing or null means no account, but an empty object gives an account with an empty email and
// no servers. The two differ for `came_by_mistake`, which asks only whether an account is there.
Status set_optional_account(const sj::Value* v, std::optional<account::Account>& out) {
  if (!v || v->is_null()) {
    out.reset();
    return {};
  }
  auto r = record(*v, {"email", "ombrels"});
  if (!r) return std::unexpected(r.error());
  account::Account a;
  CHECK_OK(set_text(r->get("email"), a.email));
  CHECK_OK(set_list(r->get("ombrels"), a.ombrels, read_remembered));
  out = std::move(a);
  return {};
}

Status read_forget(const sj::Value& v, Forget& f) {
  auto r = record(v, {"home", "whole"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_text(r->get("home"), f.home));
  CHECK_OK(set_bool(r->get("whole"), f.whole));
  return {};
}

// The keys are origins, not fixed names, so this walks the members itself instead of using
// `record`. For the same reason there is no array form, and the check for repeated keys has to be
// made here.
Status read_seen_orgs(const sj::Value* v, std::map<std::string, std::vector<Org>>& out) {
  if (!v) return {};
  if (v->kind != sj::Value::Kind::Object) return base::fail("\"seenOrgs\" is not an object");
  out.clear();
  for (const auto& [origin, list] : v->members) {
    // Like every object of the file, the map may not repeat a key.
    if (out.contains(origin)) return base::fail("the origin \"{}\" is given twice", origin);
    // `out[origin]` creates the entry before the list is read, so an origin with an empty list is
    // still kept. `came_by_mistake` relies on that presence, not on the number of organisations.
    CHECK_OK(set_list(&list, out[origin], read_org));
  }
  return {};
}

// Fills `p` key by key and stops at the first error, leaving the earlier keys already set. The
// caller must drop `p` on failure.
Status read_prefs(const sj::Value& v, Prefs& p) {
  auto r = record(v, {"server", "keepService", "autostartSet", "mainFrame", "meters",
                      "laterVersion", "voice", "others", "ownSessions", "seenOrgs", "account",
                      "ombrelsAsked", "toRemember", "firstBeside", "toForget", "openAt"});
  if (!r) return std::unexpected(r.error());
  CHECK_OK(set_optional_text(r->get("server"), p.server));
  CHECK_OK(set_bool(r->get("keepService"), p.keep_service));
  CHECK_OK(set_bool(r->get("autostartSet"), p.autostart_set));
  CHECK_OK(set_optional_frame(r->get("mainFrame"), p.main_frame));
  // A null "meters" is passed to `read_meters` and not treated as missing, unlike a null
  // "mainFrame".
  if (const sj::Value* m = r->get("meters")) CHECK_OK(read_meters(*m, p.meters));
  CHECK_OK(set_optional_text(r->get("laterVersion"), p.later_version));
  if (const sj::Value* voice = r->get("voice")) CHECK_OK(read_voice(*voice, p.voice));
  CHECK_OK(set_list(r->get("others"), p.others, read_other));
  CHECK_OK(set_optional_text(r->get("ownSessions"), p.own_sessions));
  CHECK_OK(read_seen_orgs(r->get("seenOrgs"), p.seen_orgs));
  CHECK_OK(set_optional_account(r->get("account"), p.account));
  CHECK_OK(set_bool(r->get("ombrelsAsked"), p.ombrels_asked));
  CHECK_OK(set_list(r->get("toRemember"), p.to_remember, read_remembered));
  CHECK_OK(set_bool(r->get("firstBeside"), p.first_beside));
  CHECK_OK(set_list(r->get("toForget"), p.to_forget, read_forget));
  CHECK_OK(set_optional_text(r->get("openAt"), p.open_at));
  return {};
}

#undef CHECK_OK

}  // namespace

// One wrong type anywhere turns the whole record into none, so a caller never gets a half-filled
// one. `Store` takes that none as an unreadable file and moves it aside, which makes any stricter
// rule here cost people their existing preferences. An empty object is a valid record with every
// default.
std::optional<Prefs> read(std::string_view text) {
  // Checked before parsing, so bytes that are not UTF-8 never reach the record's strings.
  if (!base::utf8::valid(text)) return std::nullopt;
  auto tree = sj::parse(text);
  if (!tree) return std::nullopt;
  Prefs p;
  if (!read_prefs(*tree, p)) return std::nullopt;
  return p;
}

}  // namespace prefs
