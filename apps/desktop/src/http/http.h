#pragma once
// The app's one HTTP client: every fetch of the app goes through `http::send`
// (libcurl underneath). Each call builds and drops its own connection, so
// calls on different threads share nothing. Certificates are checked against
// the system's trust store and the system's proxy settings (the usual proxy
// environment variables) apply; the app sends no headers of its own.
//
// Tier: foundation — uses only other foundation modules.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty, or always for POST and PUT
  // Total time for connecting, the answer's head and its whole body (0: no
  // limit).
  std::chrono::milliseconds timeout{30'000};
  // Asks only for the bytes from this offset to the end ("Range: bytes=N-");
  // the server may still answer the whole body with 200.
  std::optional<std::uint64_t> range_from;
  bool follow_redirects = false;
  // With `follow_redirects`: how many are followed before the request fails
  // (-1: no limit).
  long max_redirects = -1;
  // A body longer than this is refused (0: no limit).
  std::size_t max_body = 0;
  // Whether the body of an answer outside 200-299 is read at all.
  bool read_error_body = true;
  // Fixed addresses for names, each "host:port:address" (the name is then
  // not looked up).
  std::vector<std::string> resolve;
  // A file of certificates trusted in place of the system's store (empty:
  // the system's store).
  std::string ca_file;
  // Where the body goes as it arrives; when set, `Response::body` stays
  // empty. Returning false stops the transfer, which then counts as done.
  std::function<bool(std::string_view)> on_body;
  // Called once with the final answer's status and headers (its body still
  // empty) before any of the body reaches `on_body`. Returning false stops
  // the transfer before the body, which then counts as done.
  std::function<bool(const Response&)> on_head;
  // Whether the system's proxy settings apply; false connects to the server
  // itself, whatever the environment says.
  bool use_proxy = true;
  // Time for making the connection alone, its secure handshake included (0:
  // the client's own default).
  std::chrono::milliseconds connect_timeout{0};
  // Asked now and then while the transfer runs, also while it waits for the
  // server; false stops it at once (a failure of kind Other).
  std::function<bool()> keep_going;
  // The transfer fails as timed out once nothing has arrived (nor gone out)
  // for this long, connecting included, however long it takes in all (0:
  // no such limit). Kept to about a second.
  std::chrono::milliseconds stall{0};
};

struct Response {
  long status = 0;
  Headers headers;  // of the last answer, names as sent
  std::string body;
  // The first value of a header, matched without regard to case, or "".
  std::string header(std::string_view name) const;
};

// What kind of failure ended a transfer, sorted from the client's own codes.
enum class Failure : std::uint8_t {
  BadAddress,    // the address could not be used
  NameNotFound,  // the host name did not resolve
  Connect,       // no connection (see `os_error` for why)
  TimedOut,      // the time-out ran out
  Certificate,   // the server's certificate was not accepted
  TooLarge,      // the body was longer than `max_body`
  Other,
};

struct Error {
  Failure failure = Failure::Other;
  std::string text;  // the client's own description
  int os_error = 0;  // errno of the failing socket call, 0 when none
  // Whether a connection to the server stood, its secure handshake done,
  // before the failure.
  bool connected = false;
  bool timed_out() const { return failure == Failure::TimedOut; }
};

std::expected<Response, Error> send(const Request& request);

// A status code followed by its standard reason phrase: "404 Not Found"; the
// code alone when it has none.
std::string status_words(long status);

}  // namespace http
