/*
 * Ties a call to its web view and its page's origin.
 */
#include "bridge/owned.h"

#include "base/url.h"

namespace bridge {

Maker maker_of(const desktop_main::Caller& caller) {
  auto url = base::Url::parse(caller.url);
  return {caller.webview, url ? url->origin() : "null"};
}

}  // namespace bridge
