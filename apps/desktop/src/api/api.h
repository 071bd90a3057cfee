#pragma once
// The page fetch proxy: a server's pages reach their server's database and
// sign-in service only through the app. `api_fetch` checks a page's request
// (its server's database or sign-in paths only, public addresses only for a
// page that is not itself local, the app's own Origin and Referer), sends it
// through the app's HTTP client and answers the whole response;
// `api_fetch_cancel` aborts one of the calling page's own requests.
//
// The rules the checks apply are in api/rules.h, the two clients and the
// sending in api/client.h, the requests in flight in api/running.h.
//
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace api {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The page's request: a JSON object, or an array in key order (id, url,
// method, then optionally headers and body).
struct Ask {
  std::uint64_t id = 0;
  std::string url;
  std::string method;
  Pairs headers;                    // in the page's order
  std::optional<std::string> body;  // none sends no body
  friend bool operator==(const Ask&, const Ask&) = default;
};
void from_json(const nlohmann::json& j, Ask& ask);

// The answer a page receives.
struct Answer {
  std::uint16_t status = 0;
  std::string status_text;  // the standard reason phrase of `status`, or ""
  std::string url;          // the request's URL as serialised (redirects are not followed)
  Pairs headers;            // lower-case names, one pair per value, grouped by name
  std::string body;         // the body, or its base64 when it is not UTF-8
  bool base64 = false;
  friend bool operator==(const Answer&, const Answer&) = default;
};
void to_json(nlohmann::json& j, const Answer& answer);

// The proxy's own limits, each a setting of the environment:
//   OMBREL_API_TIMEOUT_S       whole seconds a request may take, connecting to
//                              the last byte of the body (0: no limit)
//   OMBREL_API_MAX_BODY_BYTES  the longest response body taken (0: no limit)
//   OMBREL_API_MAX_IN_FLIGHT   requests one web view may have running at once
struct Limits {
  std::chrono::seconds timeout{300};
  std::size_t max_body = 64u << 20;
  std::size_t max_in_flight = 64;
  friend bool operator==(const Limits&, const Limits&) = default;
};
// The limits as given by the three variables (null: not set); a value that
// is not a whole number keeps its default.
Limits limits_from(const char* timeout, const char* max_body, const char* max_in_flight);
// The limits in force: read from the environment on first use.
Limits limits();
void set_limits(Limits limits);

// "refused: <reason>" and "failed: <reason>".
std::string refused(std::string_view reason);
std::string failed(std::string_view reason);
// What a cancelled request (or one whose task failed) answers.
inline constexpr const char* kAborted = "aborted";

inline constexpr const char* kNoFile = "this Ombrel's file is not read yet";
inline constexpr const char* kNotOurs = "not this Ombrel's database or sign-in";
inline constexpr const char* kPrivate =
    "an address on this computer or a private network, named by an Ombrel that is not";
inline constexpr const char* kBadMethod = "invalid HTTP method";
inline constexpr const char* kBadHeader = "a header the app cannot send";
inline constexpr const char* kTooMany = "this page already has as many requests running as it may";

using Done = std::function<void(base::Result<Answer>)>;

// One request of a page: the checks run in the calling thread, a refusal
// reaches `done` before this returns; a request that passes them is sent on
// the run-time's blocking pool and `done` gets its answer there, once.
void fetch(const desktop_main::Caller& caller, app::App& app, Ask ask, Done done);

// The page commands.
void api_fetch(const desktop_main::Caller& caller, app::App& app, Ask ask,
               desktop_main::Reply reply);
void api_fetch_cancel(const desktop_main::Caller& caller, std::uint64_t id);

}  // namespace api
