/*
 * Builds the callbacks that pass page changes on to dictation and the card terminal; they capture
 * nothing and work from their arguments alone.
 */
#include "main/page_events.h"

#include "dictate/slot.h"
#include "card_term/view.h"
#include "windows/main_window.h"

namespace desktop_main {

windows::PageEvents window_page_events() {
  return windows::PageEvents{
      .committed =
          [](const app::Shared& app, const std::string& label, bool moved) {
            // The card terminal is told of the commit whether or not `moved` is set.
            if (moved) dictate::page_moved(*app, label);
            card_term::main_page_loading(app, label);
          },
      .gone = [](const app::Shared& app,
                 const std::string& label) { dictate::page_moved(*app, label); },
      .closed =
          [](const app::Shared& app, const std::string& label, const std::string& why) {
            if (label == windows::kMain) card_term::close(app, why);
          },
  };
}

}  // namespace desktop_main
