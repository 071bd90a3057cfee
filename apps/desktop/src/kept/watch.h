#pragma once
// The watch loop: the app's caretaker of the keeper folder. Every five
// seconds while the app runs it notes the keeper host program, adopts kept
// shells that lie in the keeper folder but that the layout does not know
// (started outside the app), and tidies the shells of cards whose folder is
// gone: one found ended is forgotten, one at its prompt is ended, one still
// running a command waits in the drawer for the person's `kept_left`.
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace kept {

// Starts the thread "kept-folders" once; it ends at the first cycle after
// the app began to quit.
void watch_folders(const std::shared_ptr<app::App>& app);
// One adoption pass; true when it adopted a shell.
bool adopt(const app::App& app);
// One tidying pass.
void tidy(const app::App& app);

// The card's name at the end of a card place, or `fallback`.
std::string card_name(const std::string& place, const std::string& fallback);

// Page command: keep the left shell in the drawer, or end it.
void kept_left(const desktop_main::Caller& caller, app::App& app, std::uint32_t id, bool keep,
               desktop_main::Reply reply);

}  // namespace kept
