// The update's release file, as the server answers it: read by the updater
// for this system, put to the app's release test, and its signature checked
// against an archive (the same bytes) as the update does before keeping it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/plugins/updater.h"
#include "update/check.h"
#include "update/signed.h"

namespace {

// The base64 of a minisign public-key file (a made-up key: no signature matches it).
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWUhD"
    "Q0FoSWlNa0pTWW5LQ2txS3l3dExpOHdNVEl6TkRVMk56ZzVPanM4UFQ0Lwo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  framework::plugins::Updater plugin(
      R"({"requireSignedVersion":true})", "0.1.28",
      [&](const std::string&, std::chrono::milliseconds) -> base::Result<framework::plugins::FetchAnswer> {
        return framework::plugins::FetchAnswer{200, body};
      },
      [](std::string_view) -> base::Status { return {}; });
  auto updater = plugin.build(kKey, {"https://update.invalid/{{target}}/{{current_version}}"},
                              [](const std::string&, const framework::plugins::Release& offered) {
                                return update::takes(offered.version, offered);
                              },
                              std::chrono::seconds(1));
  if (!updater) std::abort();
  auto release = updater->check();
  if (!release || !*release) return 0;
  const auto& offered = **release;
  if (offered.version.empty() || offered.version.starts_with('v')) std::abort();
  (void)update::below_app_floor(offered.version, "0.1.0");
  // A made-up key verifies no signature.
  if (update::signed_for(body, offered.signature, kKey, offered.version)) std::abort();
  if (updater->install(offered, body)) std::abort();
  return 0;
}
