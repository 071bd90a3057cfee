#pragma once
// The proxy's two clients over the app's HTTP client, and sending one
// checked request.
//
//   OPEN    for local pages: the system's resolver and proxy settings
//   PUBLIC  for every other page: no proxy of any kind; it looks each name
//           up itself (`PublicOnly`), refuses the whole name when any of its
//           addresses is not public, and hands exactly the checked addresses
//           to the transfer, which then looks nothing up, so a name that
//           resolves elsewhere a moment later cannot reach a private address
//
// Both give up on a connection after 30 s and never follow a redirect.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/rules.h"
#include "base/result.h"
#include "base/url.h"

namespace api {

// A name's addresses in the resolver's order, or why there are none.
using Lookup = std::function<base::Result<std::vector<Ip>>(const std::string& host)>;
// The system's resolver.
base::Result<std::vector<Ip>> system_lookup(const std::string& host);

// The resolver of client PUBLIC, over a lookup of its own (tests give one).
class PublicOnly {
 public:
  explicit PublicOnly(Lookup lookup = system_lookup) : lookup_(std::move(lookup)) {}
  base::Result<std::vector<Ip>> operator()(const std::string& host) const;

 private:
  Lookup lookup_;
};

inline constexpr const char* kNoAddress = "the name has no address";
inline constexpr const char* kPointsInside =
    "the name points at this computer or a private network";

struct Client {
  bool use_proxy = true;
  // Set for the public-only client.
  std::optional<PublicOnly> only;
  std::chrono::milliseconds connect_timeout{30'000};
};

// The shared client for a local page (OPEN) or any other (PUBLIC), made on
// first use and kept.
base::Result<std::shared_ptr<const Client>> client(bool local);

// A checked request.
struct Built {
  std::string method;
  base::Url url;
  Pairs headers;
  std::optional<std::string> body;
};

// Sends the request and reads the whole answer. A failure before a
// connection stood is a refusal ("refused: …"), any later one a "failed: …"
// text; neither names the URL. `keep_going` is asked while the transfer
// runs; when it turns false the transfer stops and the result is an error.
base::Result<Answer> send(const Client& client, const Built& request, const Limits& limits,
                          std::function<bool()> keep_going = {});

}  // namespace api
