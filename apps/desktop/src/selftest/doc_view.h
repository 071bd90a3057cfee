#pragma once
// `self_test_doc_view`: the command through which a page would report a
// step of its own to the self-test. No window is granted it, so the
// framework refuses every page before this body; a call let through all the
// same is refused here, with nothing changed.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace selftest {

inline constexpr const char* kOnlySelfTestPage = "Only the self-test's page may do that.";

base::Result<nlohmann::json> self_test_doc_view(const desktop_main::Caller& caller, app::App& app,
                                                std::string action, std::optional<std::string> tag,
                                                std::optional<nlohmann::json> message,
                                                std::optional<std::uint64_t> ms,
                                                std::optional<std::int32_t> pid);

}  // namespace selftest
