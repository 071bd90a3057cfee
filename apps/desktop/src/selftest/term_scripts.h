#pragma once
// The scripts the card-terminal step runs in the card page and, to place
// the card terminal, in the main page.
#include <string>

namespace selftest::term_scripts {

// Asks the card page's commands (three it must be refused) and its plain facts.
extern const char* const kCardProbe;
// `window.__selftest` as JSON text, or what is known of a page without it.
extern const char* const kRead;
// Notes the kept tabs and panes of the card in `window.__keptCard`.
extern const char* const kKeptCard;
// `window.__keptCard` with the tab in front, as JSON text.
extern const char* const kKeptCardRead;
// Keys typed into a watching card: "h", "i" and Enter.
extern const char* const kStepIn;
extern const char* const kHello;
extern const char* const kLeave;
extern const char* const kGoodbye;

// Main-page placements of the card "Self#1".
extern const char* const kClipBurst;
extern const char* const kOffScreen;
extern const char* const kHole;
extern const char* const kShowCard;

}  // namespace selftest::term_scripts
