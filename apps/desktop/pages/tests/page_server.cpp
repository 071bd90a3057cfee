// page-server: serves the app's embedded page files on loopback HTTP exactly
// as the app answers its page scheme (the same table, content types and
// content-security policy), so the browser tests load the real pages under
// the real policy. Prints its port on the first line, then serves until it
// is ended.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "config/config.h"
#include "embedded/embedded.h"
#include "framework/context.h"
#include "framework/assets/assets.h"

int main() {
  const embedded::Table table(embedded::pages());
  const std::string policy = config::content_security_policy();
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string url = std::string(framework::kPageOrigin) + request.target;
    auto served = framework::assets::serve(table, url, framework::kPageOrigin, policy);
    if (!served) {
      response.status = 404;
      return;
    }
    if (served->csp) response.set_header("Content-Security-Policy", *served->csp);
    response.set_content(served->body, served->mime);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page-server: no loopback port to listen on\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
