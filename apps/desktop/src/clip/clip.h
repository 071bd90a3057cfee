#pragma once
// The clipboard writer and reader. Another app that holds the clipboard can
// hang it, so the caller's thread never touches it: each write runs on a
// thread of its own ("ombrel-clipboard") and each read is asked of the loop
// without waiting there; the caller waits at most 2 s for the outcome, and at
// most four clipboard jobs may be stuck at once.
//
// Tier: foundation — uses only other foundation modules.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "framework/clipboard.h"

namespace clip {

using framework::clipboard::Selection;

// Writer threads started and reads asked, not yet finished.
extern std::atomic<std::uint32_t> in_flight;

inline constexpr const char* kBusy = "The clipboard is busy: another app is not answering.";
inline constexpr const char* kNoAnswer = "The clipboard did not answer.";
inline constexpr const char* kNoText = "The clipboard holds no text.";
inline constexpr const char* kNoSelection = "No text is selected anywhere to paste.";

// How a write reaches the system clipboard: `write` runs one job where the
// clipboard may be touched (the loop's thread) and calls `done` with the
// outcome. Installed once by the set-up step.
using Route = std::function<void(std::function<base::Status()> write,
                                 std::function<void(base::Status)> done)>;
void install(Route route);

// Puts `text` on the system clipboard (or the PRIMARY selection) as plain
// text; any thread, blocks at most 2 s. The error is a sentence for the
// person.
base::Status set_text(std::string text, Selection which = Selection::Clipboard);

// The plain text of the system clipboard (or the PRIMARY selection); any
// thread but the loop's, which answers it; blocks at most 2 s. An empty
// clipboard, or one holding no text, is an error, so a paste key that
// pastes nothing says why.
base::Result<std::string> get_text(Selection which = Selection::Clipboard);

// Runs one clipboard job on a writer thread under the rules above.
base::Status run_with(std::function<base::Status()> job);

// The text of a kept terminal host's copy request {"t":"clip","text":…}.
std::optional<std::string> program_copy(const nlohmann::json& message);

}  // namespace clip
