/*
 * Sends one checked request through the app's HTTP client and turns the response or the failure
 * into what a page may read. For the public client, send first settles where the host leads: a
 * literal address is tested directly, while a name goes through PublicOnly and its checked
 * addresses are fixed for the transfer. client makes the two shared clients that callers pass to
 * send.
 */
#include "api/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "http/http.h"

namespace api {
namespace {

// The failure as the page may read it: without the request's URL.
std::string without(std::string text, const std::string& url) {
  // An empty URL would be found again without end, so it is ruled out in the condition.
  for (auto at = text.find(url); !url.empty() && at != std::string::npos; at = text.find(url))
    text.erase(at, url.size());
  return text;
}

// The fixed addresses of `host` for the transfer, each form of the name the
// client might look up.
std::vector<std::string> fixed(const std::string& host, std::uint16_t port,
                               const std::vector<Ip>& addresses) {
  std::string list;
  for (const auto& ip : addresses) {
    if (!list.empty()) list += ',';
    list += ip_text(ip);
  }
  // For "box.example." both spellings get an entry, with and without the final dot, so neither is
  // left to a fresh lookup.
  std::string bare = host;
  while (!bare.empty() && bare.back() == '.') bare.pop_back();
  // An entry reads host:port:list, such as box.example:443:A,B for two addresses A and B.
  std::vector<std::string> out{fmt::format("{}:{}:{}", bare, port, list)};
  if (bare != host) out.push_back(fmt::format("{}:{}:{}", host, port, list));
  return out;
}

}  // namespace

base::Result<std::vector<Ip>> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
    return base::fail(gai_strerror(rc));
  std::vector<Ip> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Ip ip;
    if (a->ai_family == AF_INET) {
      // The bytes stay in network order; an IPv4 address fills the first four.
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(ip);
  }
  freeaddrinfo(found);
  return out;
}

base::Result<std::vector<Ip>> PublicOnly::operator()(const std::string& host) const {
  auto found = lookup_(host);
  if (!found) return found;
  if (found->empty()) return base::fail(kNoAddress);
  // One address that is not public refuses the whole name, because the transfer may connect to any
  // address it is given.
  if (std::any_of(found->begin(), found->end(), [](const Ip& ip) { return not_public(ip); }))
    return base::fail(kPointsInside);
  return found;
}

base::Result<std::shared_ptr<const Client>> client(bool local) {
  static std::mutex mu;
  static std::shared_ptr<const Client> open, only;
  std::lock_guard lock(mu);
  // Chosen and filled under the lock, so two threads asking first at the same time share one
  // client.
  auto& kept = local ? open : only;
  if (!kept) {
    Client made;
    if (!local) {
      // A proxy would resolve the name itself, and the addresses checked here would no longer
      // decide where the request goes.
      made.use_proxy = false;
      made.only.emplace();
    }
    kept = std::make_shared<const Client>(std::move(made));
  }
  return kept;
}

base::Result<Answer> send(const Client& client, const Built& built, const Limits& limits,
                          std::function<bool()> keep_going) {
  http::Request request;
  request.method = built.method;
  request.url = built.url.href();
  request.headers = built.headers;
  if (built.body) request.body = *built.body;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.timeout);
  request.max_body = limits.max_body;
  // A redirect could name a host that no check has seen, so the page gets the redirect response
  // itself.
  request.follow_redirects = false;
  request.use_proxy = client.use_proxy;
  request.connect_timeout = client.connect_timeout;
  request.keep_going = std::move(keep_going);

  if (client.only) {
    const std::string& host = built.url.hostname();
    if (auto ip = parse_ip(host)) {
      if (not_public(*ip))
        return base::fail(refused(fmt::format(
            "Could not connect to {}: the address is on this computer or a private network",
            host)));
    } else {
      auto addresses = (*client.only)(host);
      if (!addresses)
        return base::fail(
            refused(fmt::format("Could not resolve host: {} ({})", host, addresses.error())));
      // An entry holds for one host and port, so a URL without a port needs its scheme's default,
      // 443 for https.
      request.resolve = fixed(host, built.url.port_or_default().value_or(0), *addresses);
    }
  }

  auto got = http::send(request);
  if (!got) {
    std::string text = without(got.error().text, request.url);
    // A body over the limit is found only once the response is arriving, so it counts as a late
    // failure like any other after connecting.
    if (got.error().failure == http::Failure::TooLarge || got.error().connected)
      return base::fail(failed(text));
    return base::fail(refused(text));
  }
  Answer answer;
  answer.status = static_cast<std::uint16_t>(got->status);
  answer.status_text = reason_phrase(got->status);
  answer.url = request.url;
  answer.headers = grouped(got->headers);
  std::tie(answer.body, answer.base64) = body_of(got->body);
  return answer;
}

}  // namespace api
