#include "app/own_page.h"

#include "base/url.h"
#include "framework/context.h"

namespace app {

bool own_page(const std::string& url) {
  auto parsed = base::Url::parse(url);
  return parsed && parsed->scheme() == "app";
}

bool is_local(const std::string& url) {
  // The scheme and the host together: "app://localhost/…" only.
  const std::string origin = framework::kPageOrigin;
  return url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 &&
         url[origin.size()] == '/';
}

}  // namespace app
