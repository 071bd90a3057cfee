#pragma once
// What pages read of dictation and the small checks around it: the owner key
// of a calling page, the status answer, the shortcut check, fed PCM bytes as
// samples, and the start-up look at the chosen model.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace dictate {

// The calling page's window label, one space, and its server origin; or the
// page check's refusal.
base::Result<std::string> owner_of(const desktop_main::Caller& caller, const app::App& app);

// The status answer: state, reason, fix, micAsk, settings, models,
// languages, downloading.
nlohmann::ordered_json status(const app::App& app);

// 1 to 60 bytes of "+"-separated parts, each ASCII letters and digits.
bool key_ok(std::string_view text);

// Little-endian signed 16-bit pairs as samples times 2^-15; a lone last byte
// is ignored.
std::vector<float> feed_samples(std::span<const unsigned char> bytes);

// Looks at whether the chosen model's file is ready (at set-up, and after the
// model setting changes).
void prepare_chosen(const app::App& app);

}  // namespace dictate
