#pragma once
// What happens to the pages of the app's windows, for the modules above that
// act on it: a dictation ends with the page that started it, and the card
// terminal and the kept views go with the main page and with its window. Set once by the set-up
// step; until then nobody is told.
#include <functional>
#include <string>

#include "app/app.h"

namespace windows {

struct PageEvents {
  // A load of window `label`'s page committed; `moved`: it shows another
  // origin than before (or the window's first).
  std::function<void(const app::Shared& app, const std::string& label, bool moved)> committed{};
  // Window `label` was destroyed.
  std::function<void(const app::Shared& app, const std::string& label)> gone{};
  // The person closed window `label`, which stays made but hidden (the main
  // window); `why` is the reason the modules above log.
  std::function<void(const app::Shared& app, const std::string& label, const std::string& why)>
      closed{};
};

// Any thread; readers take a copy, so a page event never runs under the lock.
void set_page_events(PageEvents events);
PageEvents page_events();

}  // namespace windows
