#pragma once
// Downloads: a server's page may save a file it made itself (a blob of its
// own origin) into the person's download folder (the XDG one, else
// ~/Downloads, made when missing), and later ask to show it in the file
// manager. Every other download is refused.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"

namespace windows {

inline constexpr const char* kNoSuchFile = "No such saved file.";
inline constexpr const char* kGoneFromDownloads = "It is not in Downloads any more.";
inline constexpr const char* kRevealNotClicked =
    "A saved file's folder opens only on the person's click.";

// A download of `url` asks to start, to `destination` (proposed by the web
// view; its name is kept, in the download folder): true lets it go on.
bool download_requested(const app::Shared& app, const std::string& url,
                        std::string& destination);
// The download of `url` in window `label` ended; the page gets
// "ombrel:downloaded" with the saved file's id (1, 2, … in this run), which
// is also returned.
nlohmann::json download_finished(const app::Shared& app, const std::string& label, const std::string& url,
                       bool ok);
// Shows saved file `id` in its folder, for a page of `origin`, the origin
// that saved it (its caller's origin check is done before), when the asking
// follows the person's own click in that page (`by_click`), as every opening
// outside the app does: a page cannot open folders at will.
base::Status reveal_download(const app::Shared& app, const std::string& origin, std::uint64_t id,
                             bool by_click);

// The program that shows a folder when the file manager cannot be asked:
// the opener.
base::Status show_in_folder(const std::filesystem::path& file);

}  // namespace windows
