#pragma once
// The dictation page commands. Only a server's pages may call them: the
// whole-app ones (status, settings, microphones, the download, the privacy
// settings) check the page's server origin; the session ones check the
// caller's owner key, so a page only reaches sessions it started itself.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace dictate {

using desktop_main::Caller;
using desktop_main::Reply;

base::Result<nlohmann::ordered_json> voice_status(const Caller& caller, app::App& app);
void voice_set(const Caller& caller, app::App& app, std::optional<bool> on, std::optional<std::string> key,
               std::optional<std::string> mode, std::optional<std::string> model, std::optional<std::string> mic,
               std::optional<std::string> language, Reply reply);
void voice_microphones(const Caller& caller, app::App& app, Reply reply);
void voice_start(const Caller& caller, app::App& app, Reply reply);
void voice_lines_start(const Caller& caller, app::App& app, Reply reply);
void voice_feed_start(const Caller& caller, app::App& app, std::uint32_t rate, Reply reply);
base::Result<bool> voice_feed(const Caller& caller, app::App& app, std::uint32_t session, const std::string& pcm);
base::Status voice_lines_hear(const Caller& caller, app::App& app, std::uint32_t session, bool on);
void voice_stop(const Caller& caller, app::App& app, std::uint32_t session, Reply reply);
void voice_cancel(const Caller& caller, app::App& app, std::uint32_t session, Reply reply);
void voice_download(const Caller& caller, app::App& app, std::string model, Reply reply);
base::Status voice_download_cancel(const Caller& caller, app::App& app);
base::Status voice_open_settings(const Caller& caller, app::App& app, const std::string& code);

// The work of voice_download after its page check: null, or the page's text.
base::Status download(app::App& app, const std::string& model);

inline constexpr const char* kTooMuchSound = "That is more sound than one piece carries.";
inline constexpr const char* kNotBase64 = "The sound is not base64.";
inline constexpr const char* kOddBytes = "The sound is not whole 16-bit samples.";
inline constexpr const char* kBadRate = "Not a sample rate Ombrel can write down.";
inline constexpr const char* kAlreadyDownloading = "A speech model is already downloading.";
inline constexpr const char* kUnknownModel = "Not a speech model Ombrel knows.";
inline constexpr const char* kNoModelAddress =
    "This build of Ombrel names no address to download the speech model from.";
inline constexpr const char* kDownloadFailed =
    "The speech model could not be downloaded. Check the connection and try again.";

}  // namespace dictate
