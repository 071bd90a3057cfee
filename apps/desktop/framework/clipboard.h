#pragma once
// The system clipboard (the desktop's CLIPBOARD selection).
#include <string>

#include "base/result.h"

namespace framework::clipboard {

// Puts `text` on the clipboard as plain text, replacing what was there, and
// lets a clipboard manager keep it after the app ends. Loop's thread only:
// the app answers other programs' reads from its loop.
base::Status write_text(const std::string& text);

}  // namespace framework::clipboard
