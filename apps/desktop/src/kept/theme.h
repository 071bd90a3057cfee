#pragma once
// The app's terminal colours for a kept shell: its keeper host draws with a
// palette of its own, so each view hands it the one the app's own terminals
// draw with, and kept and card terminals look alike.
#include <nlohmann/json.hpp>

#include "term/palette.h"

namespace kept {

// The "palette" request that gives a keeper host `palette`: its sixteen ANSI
// colours, the theme's background, foreground and panel, and as the accent
// (the colour of command blocks) the theme's foreground, so commands read
// like the text around them. Each colour is [red, green, blue].
nlohmann::json palette_request(const vsl_term::palette::Palette& palette);

}  // namespace kept
