/*
 * Works out which place a calling page speaks for and whether that place owns a given shell.
 * place_of takes only callers in the main window with a local URL, then tells the card view from
 * the drawer view. The name it returns is the string that owned compares with the saved owners, so
 * both sides must build it through card_place or kDrawer.
 */
#include "kept/place.h"

#include <fmt/format.h>

#include "app/own_page.h"
#include "kept/neighbours.h"
#include "kept/saved.h"

namespace kept {

namespace {
constexpr const char* kNotOurs = "Only Ombrel's own terminal pages may ask this.";
}

std::string card_place(const std::string& origin, const std::string& card) {
  return fmt::format("card {} {}", origin, card);
}

base::Result<std::string> place_of(const desktop_main::Caller& caller) {
  if (caller.window != "main" || !app::is_local(caller.url)) return base::fail(kNotOurs);
  if (caller.webview == kCardView) {
    // The place follows the card shown at the moment of the call, not the view.
    auto shown = shown_card();
    if (!shown) return base::fail("No card terminal is open.");
    return card_place(shown->origin, shown->card);
  }
  if (caller.webview == kDrawerView) return std::string(kDrawer);
  return base::fail(kNotOurs);
}

base::Status owned(const app::App& app, const std::string& place, std::uint32_t id) {
  // An id without an owner fails just like one owned by another place.
  bool mine = with_saved(app, [&](Saved& s) {
    auto it = s.owners.find(id);
    return it != s.owners.end() && it->second == place;
  });
  if (!mine) return base::fail("That terminal is not this page's.");
  return {};
}

bool is_id(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kept
