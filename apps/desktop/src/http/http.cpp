/*
 * Runs one HTTP transfer per call over libcurl and turns its outcome into either a response or a
 * sorted failure. `send` sets up a fresh handle and a `Transfer` on its stack, then blocks while
 * libcurl calls `on_header`, `on_write` and `on_progress` with that `Transfer`. The callbacks
 * gather headers and body and can end the transfer early, leaving a flag that says why. After the
 * transfer `send` reads those flags before libcurl's own code, because an early end chosen by the
 * caller counts as success, while a body over the limit or a stall is a failure.
 */
#include "http/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace http {
namespace {

// Global set-up of libcurl must not run twice at once, so the first `send` does it and calls
// racing with it wait until it is done.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
// which a plain char above 127 can be.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Line ends are cut only at the back, since libcurl hands over each header line with its closing
// CR LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

using Steady = std::chrono::steady_clock;

// State of one transfer, shared by `send` and the callbacks. The request and the handle are
// borrowed, so both must outlive it. `too_large`, `stopped` and `stalled` record which callback
// ended the transfer, which libcurl's code alone does not tell.
struct Transfer {
  const Request* request;
  CURL* curl;
  Response response;
  std::size_t received = 0;
  bool too_large = false;
  bool stopped = false;  // by the caller's sink, or because the body is not wanted
  bool head_told = false;
  bool stalled = false;
  curl_off_t moved = 0;  // bytes down and up, as last seen
  // Starts when the transfer is set up, so time spent connecting counts towards the stall bound.
  Steady::time_point last_moved = Steady::now();
};

// Hands the answer's head to the caller once; false when the caller stops.
bool tell_head(Transfer* t) {
  // A missing `on_head` counts as consent, and so does a head that was already told.
  if (t->head_told || !t->request->on_head) return true;
  t->head_told = true;
  // `send` fills in the status only after the transfer, so it has to be fetched here for the
  // caller to see it in time.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
  return t->request->on_head(t->response);
}

// Called by libcurl once per complete header line. "Location: /hello" with its line end becomes
// the pair "Location" and "/hello". Only the first colon splits, so a value may hold more of them,
// and the blank line that ends the head has none and is skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new answer (after a 100 Continue or a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

// A non-zero return makes libcurl abort the transfer. That ends as `Failure::Other` when
// `keep_going` refuses, and as a time-out when `stalled` is set.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->keep_going && !t->request->keep_going()) return 1;
  if (t->request->stall.count() > 0) {
    const auto now = Steady::now();
    // Any change of the combined count restarts the wait. With a bound of 500 ms, a count that
    // stays at 40000 fails at the first call 500 ms or more after the last change was seen.
    if (down + up != t->moved) {
      t->moved = down + up;
      t->last_moved = now;
    } else if (now - t->last_moved >= t->request->stall) {
      t->stalled = true;
      return 1;
    }
  }
  return 0;
}

// Takes one part of the body. Returning less than `len` makes libcurl end with a write error, and
// the flag set beforehand tells `send` whether that was wanted. The head is told first, so
// `on_head` runs before `on_body` sees anything.
std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!tell_head(t)) {
    t->stopped = true;
    return 0;
  }
  // Only the first part needs the check, since nothing is counted in `received` until it has
  // passed. It comes before the size limit, so an unwanted error body is never reported as too
  // large.
  if (t->received == 0 && !t->request->read_error_body) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t->stopped = true;
      return 0;
    }
  }
  t->received += len;
  // Checked before the part is delivered, so neither the sink nor `body` gets bytes past the
  // limit. A body of exactly `max_body` bytes passes.
  if (t->request->max_body && t->received > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

// Codes not listed become `Other`, among them too many redirects and an abort by `on_progress`.
// `send` deals with a stall or a chosen stop before it gets here.
Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Failure::BadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::NameNotFound;
    case CURLE_COULDNT_CONNECT:
      return Failure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Failure::Certificate;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::TooLarge;
    default:
      return Failure::Other;
  }
}

// The standard reason phrases (RFC 9110 and its registry).
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

// A stall bound in seconds, as the person reads it: "30", "0.5".
std::string stall_seconds(std::chrono::milliseconds stall) {
  // The division is done in floating point so that fractions survive, and the format drops
  // trailing zeros: 1500 ms gives "1.5", not "1" or "1.500000".
  return fmt::format("{:g}", static_cast<double>(stall.count()) / 1000);
}

std::string_view reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasons)
    if (code == status) return phrase;
  return "";
}

}  // namespace

std::string status_words(long status) {
  std::string_view phrase = reason_phrase(status);
  // A code outside the table, such as 299, gives "299" with no trailing space.
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// A header that is absent and one sent with an empty value both give "", so callers that must tell
// them apart have to search `headers`.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return "";
}

std::expected<Response, Error> send(const Request& request) {
  init_once();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return std::unexpected(Error{Failure::Other, "The HTTP client could not be started.", 0});
  CURL* c = curl.get();
  // libcurl keeps the address of `t` and `errbuf` as callback data and error buffer, so both have
  // to stay in place until the transfer has ended.
  Transfer t{&request, c, {}};
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  for (const auto& [k, v] : request.headers) {
    // libcurl reads "Name:" as an order to drop that header, while "Name;" sends it with an empty
    // value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    // Appending returns the head of the list. Releasing it first keeps `reset` from freeing the
    // list that was just extended.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve(nullptr, curl_slist_free_all);
  for (const auto& r : request.resolve)
    resolve.reset(curl_slist_append(resolve.release(), r.c_str()));

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Changing the method's name alone would leave libcurl waiting for a body that a HEAD answer
  // never has.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // libcurl does not copy this body, so `request` must stay unchanged during the call. The size
    // is given apart, so zero bytes in the body are sent too.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // An offset of 6 becomes "6-", to which libcurl adds "bytes=". An offset of 0 still asks for a
  // range, because the test is whether the value is set.
  const std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : "";
  if (request.range_from) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    // Without this a certificate directory built into libcurl would still be trusted beside the
    // given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // Keeps libcurl's other protocols, such as file, out of reach, both for the first address and
  // for redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would be unsound with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Refuses at once when the server announces a longer body. `on_write` counts as well, for
  // answers that give no length.
  if (request.max_body)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // An empty proxy also overrides the proxy environment variables, which leaving the option unset
  // would not.
  if (!request.use_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.keep_going || request.stall.count() > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // libcurl calls the progress function only when this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  // Must come before the checks below, or a stop by the sink, the head callback or an unwanted
  // error body would be reported as a failure.
  if (code == CURLE_WRITE_ERROR && t.stopped) code = CURLE_OK;
  // An answer without a body still shows its head.
  if (code == CURLE_OK && !t.stopped) (void)tell_head(&t);
  // `too_large` arrives as a write error, which `failure_of` would sort as `Other`, so it is
  // tested first.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        Error{Failure::TooLarge,
              fmt::format("the answer is longer than the {} bytes allowed", request.max_body), 0});
  if (code != CURLE_OK) {
    long os_error = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
    // The buffer stays empty when libcurl has no details, and the general text for the code is
    // used then.
    std::string text = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
    curl_off_t connect = 0, handshake = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &handshake);
    const bool secure = std::string_view(request.url).starts_with("https:");
    // Each time stays 0 until its step is done. An https transfer with a connect time but no
    // handshake time counts as not connected, while for http the connect time is enough.
    const bool connected = connect > 0 && (!secure || handshake > 0);
    // Comes before `failure_of`, which would see only an abort by a callback and answer `Other`.
    if (t.stalled)
      return std::unexpected(
          Error{Failure::TimedOut,
                fmt::format("nothing came for {} s", stall_seconds(request.stall)), 0, connected});
    return std::unexpected(
        Error{failure_of(code), std::move(text), static_cast<int>(os_error), connected});
  }
  // A member of a local is not moved implicitly on return, so without the move the whole body
  // would be copied.
  return std::move(t.response);
}

}  // namespace http
