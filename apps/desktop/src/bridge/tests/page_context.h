#pragma once
// The framework context the bridge's suites build a real app with: the app's
// manifests and built-in grants, the page files the suite gives, a policy
// that lets only the pages' own origin load, and a fixed package.
#include <memory>
#include <utility>

#include "base/result.h"
#include "framework/context.h"
#include "grants/grants.h"

namespace bridge_test {

inline base::Result<framework::Context> page_context(
    std::shared_ptr<const framework::assets::Assets> pages) {
  auto resolved = grants::resolved();
  if (!resolved) return std::unexpected(resolved.error());
  framework::Context context;
  context.manifests = grants::manifests();
  context.resolved = std::move(*resolved);
  context.assets = std::move(pages);
  context.csp = "default-src 'self'";
  context.package = {"Ombrel", "1.4.0"};
  return context;
}

}  // namespace bridge_test
