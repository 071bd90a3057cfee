/*
 * Takes a page's request from JSON through the checks to a blocking task and hands back one
 * answer. fetch checks on the calling thread, reserves a place in Running, and starts a task that
 * sends the request, ends its bookkeeping and then finishes its Flight. The Flight holds the
 * callback, which abort and finish compete to take, so whichever comes second does nothing.
 * Running keeps two records under one mutex: counts per web view for the cap, and entries by web
 * view and id for cancelling.
 */
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "api/api.h"
#include "api/client.h"
#include "api/rules.h"
#include "api/running.h"
#include "app/lookups.h"
#include "bridge/guards.h"
#include "bridge/owned.h"
#include "runtime/runtime.h"

namespace api {
namespace {

using json = nlohmann::json;

[[noreturn]] void bad(const json& at, const std::string& what) {
  throw json::type_error::create(302, what, &at);
}

std::string text(const json& v, const char* key) {
  if (!v.is_string())
    bad(v, fmt::format("invalid type for `{}`: {}, expected a string", key, v.dump()));
  return v.get<std::string>();
}

std::uint64_t whole(const json& v, const char* key) {
  // A non-negative number is stored as unsigned when parsed from text but as signed when built
  // from an int, so both kinds pass; -1 and 1.5 do not.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    bad(v, fmt::format("invalid value for `{}`: {}, expected an unsigned 64-bit integer", key,
                       v.dump()));
  return v.get<std::uint64_t>();
}

Pairs pairs(const json& v) {
  if (!v.is_array())
    bad(v, fmt::format("invalid type for `headers`: {}, expected a list", v.dump()));
  Pairs out;
  for (const auto& p : v) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
      bad(p,
          fmt::format("invalid header pair {}, expected [name, value] of two strings", p.dump()));
    out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  }
  return out;
}

std::optional<std::string> body(const json& v) {
  // An explicit null means the same as leaving the body out, whereas an empty string is still a
  // body.
  if (v.is_null()) return std::nullopt;
  return text(v, "body");
}

std::optional<std::size_t> number(const char* v) {
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an older error would otherwise spoil
  // a good value.
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 10);
  // "64" gives 64, while "64s" stops at the s and gives none. The first character is tested too
  // because strtoull accepts a sign and would turn "-1" into a huge number.
  if (*end != '\0' || errno != 0 || *v == '-' || *v == '+' || *v == ' ') return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::mutex limits_mu;
std::optional<Limits> limits_set;

}  // namespace

void from_json(const json& j, Ask& ask) {
  // Filled apart and moved over at the end, so a throw halfway leaves the caller's ask as it was.
  Ask out;
  if (j.is_array()) {
    if (j.size() < 3 || j.size() > 5)
      bad(j, fmt::format("invalid length {}, expected 3 to 5 elements", j.size()));
    out.id = whole(j[0], "id");
    out.url = text(j[1], "url");
    out.method = text(j[2], "method");
    if (j.size() > 3) out.headers = pairs(j[3]);
    if (j.size() > 4) out.body = body(j[4]);
  } else if (j.is_object()) {
    auto need = [&](const char* key) -> const json& {
      auto it = j.find(key);
      if (it == j.end())
        throw json::other_error::create(501, fmt::format("missing field `{}`", key), &j);
      return *it;
    };
    out.id = whole(need("id"), "id");
    out.url = text(need("url"), "url");
    out.method = text(need("method"), "method");
    if (auto it = j.find("headers"); it != j.end()) out.headers = pairs(*it);
    if (auto it = j.find("body"); it != j.end()) out.body = body(*it);
  } else {
    bad(j, fmt::format("invalid type: {}, expected the request record", j.dump()));
  }
  ask = std::move(out);
}

void to_json(json& j, const Answer& a) {
  j = json{{"status", a.status}, {"statusText", a.status_text},
           {"url", a.url},       {"headers", a.headers},
           {"body", a.body},     {"base64", a.base64}};
}

Limits limits_from(const char* timeout, const char* max_body, const char* max_in_flight) {
  Limits l;
  if (auto n = number(timeout)) l.timeout = std::chrono::seconds(*n);
  if (auto n = number(max_body)) l.max_body = *n;
  if (auto n = number(max_in_flight)) l.max_in_flight = *n;
  return l;
}

Limits limits() {
  std::lock_guard lock(limits_mu);
  // Later changes to the environment go unnoticed, and if set_limits came first the environment is
  // not read at all.
  if (!limits_set)
    limits_set =
        limits_from(std::getenv("OMBREL_API_TIMEOUT_S"), std::getenv("OMBREL_API_MAX_BODY_BYTES"),
                    std::getenv("OMBREL_API_MAX_IN_FLIGHT"));
  return *limits_set;
}

void set_limits(Limits l) {
  std::lock_guard lock(limits_mu);
  limits_set = l;
}

std::string refused(std::string_view reason) {
  return fmt::format("{}: {}", "refused", reason);
}
std::string failed(std::string_view reason) {
  return fmt::format("{}: {}", "failed", reason);
}

// Requests in flight.

void Flight::abort() {
  // Set before the callback is taken: a finish that wins the swap but checks this afterwards still
  // answers "aborted".
  stopped_ = true;
  Done done;
  {
    std::lock_guard lock(mu_);
    // The swap leaves done_ empty, so the callback can be taken once. It is called after the lock
    // is released, so it may use this flight again without a deadlock.
    done.swap(done_);
  }
  if (done) done(base::fail(kAborted));
}

void Flight::finish(base::Result<Answer> result) {
  Done done;
  {
    std::lock_guard lock(mu_);
    done.swap(done_);
  }
  if (!done) return;
  if (stopped_) return done(base::fail(kAborted));
  done(std::move(result));
}

bool Running::begin(const std::string& webview, std::size_t cap) {
  std::lock_guard lock(mu_);
  // Indexing creates a zero count for a new web view; with a cap of 0 that entry is erased again
  // below. With a cap of 64, the 64th request finds n at 63 and passes, and the 65th is refused.
  std::size_t& n = counts_[webview];
  if (n >= cap) {
    if (n == 0) counts_.erase(webview);
    return false;
  }
  ++n;
  return true;
}

void Running::put(const Key& key, bridge::Maker maker, std::shared_ptr<Flight> flight) {
  std::lock_guard lock(mu_);
  // A quick task may have called end already, and an entry added now would have nobody left to
  // remove it.
  if (flight->ended_) return;
  entries_.insert_or_assign(key, std::pair{std::move(maker), std::move(flight)});
}

void Running::end(const Key& key, const std::shared_ptr<Flight>& flight) {
  std::lock_guard lock(mu_);
  // ended_ is guarded by this mutex, not the flight's own, so put and end cannot miss each other.
  flight->ended_ = true;
  // The page may have reused the id for a newer request, whose entry must stay, so the flight is
  // compared as well as the key.
  if (auto it = entries_.find(key); it != entries_.end() && it->second.second == flight)
    entries_.erase(it);
  // Done even when take has already removed the entry: a cancelled request keeps its place under
  // the cap until its task ends.
  if (auto it = counts_.find(key.first); it != counts_.end() && --it->second == 0)
    counts_.erase(it);
}

std::shared_ptr<Flight> Running::take(const Key& key, const bridge::Maker& maker) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  // The right web view and id are not enough; a caller with a different maker gets nothing and the
  // entry stays.
  if (it == entries_.end() || !(it->second.first == maker)) return nullptr;
  auto flight = std::move(it->second.second);
  entries_.erase(it);
  return flight;
}

std::size_t Running::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t Running::in_flight(const std::string& webview) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(webview);
  return it == counts_.end() ? 0 : it->second;
}

Running& running() {
  // Not destroyed at exit, so a task still ending then does not touch a dead object.
  static auto* r = new Running;
  return *r;
}

// The commands.

void fetch(const desktop_main::Caller& caller, app::App& app, Ask ask, Done done) {
  // No place is reserved until all the checks have passed, so these early returns have nothing to
  // give back.
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return done(base::fail(refused(origin.error())));
  auto file = app::file_for(app, *origin);
  if (!file) return done(base::fail(refused(kNoFile)));
  auto url = target(file->api, ask.url);
  if (!url) return done(base::fail(refused(kNotOurs)));
  // The same flag picks the client below, so a page that is not local has its URL checked here and
  // its host's addresses checked again in send.
  const bool local = local_page(*origin);
  if (!local && !public_target(*url)) return done(base::fail(refused(kPrivate)));
  auto method = method_of(ask.method);
  if (!method) return done(base::fail(refused(kBadMethod)));
  auto fields = headers(ask.headers, *origin);
  if (!fields) return done(base::fail(refused(kBadHeader)));
  auto made = client(local);
  if (!made) return done(base::fail(refused(made.error())));

  // The task gets its own copy, so a later set_limits does not change a request already under way.
  const Limits lim = limits();
  if (!running().begin(caller.webview, lim.max_in_flight))
    return done(base::fail(refused(kTooMany)));
  auto flight = std::make_shared<Flight>(std::move(done));
  const Running::Key key{caller.webview, ask.id};
  Built built{std::move(*method), std::move(*url), std::move(*fields), std::move(ask.body)};
  runtime::Runtime::shared().spawn_blocking(
      [flight, key, c = *made, built = std::move(built), lim]() {
        base::Result<Answer> result = base::fail(kAborted);
        // A request cancelled before its task got a thread sends nothing.
        if (flight->going()) {
          try {
            result = send(*c, built, lim, [flight] { return flight->going(); });
          } catch (...) {
            result = base::fail(kAborted);
          }
        }
        // Comes before finish, so a page that asks again as soon as it has its answer finds the
        // place free.
        running().end(key, flight);
        flight->finish(std::move(result));
      });
  // Put after the start: a cancel that comes in between finds nothing.
  running().put(key, bridge::maker_of(caller), flight);
}

void api_fetch(const desktop_main::Caller& caller, app::App& app, Ask ask,
               desktop_main::Reply reply) {
  // Held by a shared pointer because std::function needs a callable that can be copied, whether or
  // not a Reply can be.
  auto answer = std::make_shared<desktop_main::Reply>(std::move(reply));
  fetch(caller, app, std::move(ask), [answer](base::Result<Answer> result) {
    if (result)
      answer->resolve(json(*result));
    else
      answer->reject(std::move(result.error()));
  });
}

void api_fetch_cancel(const desktop_main::Caller& caller, std::uint64_t id) {
  // Taking removes the entry, so a second cancel, or one for a request that has ended, does
  // nothing.
  if (auto flight = running().take({caller.webview, id}, bridge::maker_of(caller))) flight->abort();
}

}  // namespace api
