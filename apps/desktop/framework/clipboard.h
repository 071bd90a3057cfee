#pragma once
// The system clipboard (the desktop's CLIPBOARD selection) and the PRIMARY
// selection, which X11 and Wayland desktops fill with what the mouse selects
// and paste with a middle click.
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace framework::clipboard {

enum class Selection { Clipboard, Primary };

// Puts `text` on `which` as plain text, replacing what was there; on the
// clipboard it also lets a clipboard manager keep it after the app ends.
// Loop's thread only: the app answers other programs' reads from its loop.
base::Status write_text(const std::string& text, Selection which = Selection::Clipboard);

// Asks the owner of `which` for its plain text without waiting for it: `done`
// is called later on the loop's thread with the text, or with none when the
// owner has no text or refuses; an owner that never answers is given up by
// the toolkit after its own time-out. Loop's thread only.
void request_text(Selection which, std::function<void(std::optional<std::string>)> done);

}  // namespace framework::clipboard
