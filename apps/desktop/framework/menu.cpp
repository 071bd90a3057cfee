/*
 * Builds menu items as plain values, reads their shortcut texts and looks items up by id. Each
 * builder sets the fields its kind needs and leaves the others at their defaults. Shortcuts stay
 * texts inside the items; `parse_accelerator` splits one when a caller must compare, bind or show
 * it, and `acting_accelerator` relies on it to choose between an item's two shortcuts. Nothing
 * here keeps state between calls.
 */
#include "framework/menu.h"

#include <algorithm>
#include <cctype>

namespace framework::menu {

Item Item::item(std::string id, std::string text, std::string accelerator, bool enabled) {
  return Item{.kind = Kind::Item,
              .id = std::move(id),
              .text = std::move(text),
              .accelerator = std::move(accelerator),
              .enabled = enabled};
}

Item Item::check(std::string id, std::string text, bool checked, bool enabled) {
  return Item{.kind = Kind::Check,
              .id = std::move(id),
              .text = std::move(text),
              .enabled = enabled,
              .checked = checked};
}

Item Item::separator() {
  return Item{.kind = Kind::Separator};
}

Item Item::submenu(std::string text, std::vector<Item> items, bool enabled) {
  return Item{.kind = Kind::Submenu,
              .text = std::move(text),
              .enabled = enabled,
              .items = std::move(items)};
}

Item Item::predefined_item(Predefined what, std::string text, std::string accelerator) {
  return Item{.kind = Kind::Predefined,
              .text = std::move(text),
              .accelerator = std::move(accelerator),
              .predefined = what};
}

// Works on a temporary and moves it out, so it can be chained onto a builder inside a menu's
// initializer list; a named item needs std::move first.
Item Item::in_shell(std::string accelerator) && {
  shell_accelerator = std::move(accelerator);
  return std::move(*this);
}

Item Item::shown_only() && {
  label_only = true;
  return std::move(*this);
}

// The size check leaves one or two digits after the capital F, so std::stoi below can neither
// throw nor overflow. "F1" and "F12" pass; "F0", "F13" and "f1" do not.
bool function_key(const std::string& key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F' ||
      !std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const int n = std::stoi(key.substr(1));
  return n >= 1 && n <= 12;
}

// In a shell view "CmdOrCtrl+Q" and "F11" give way to the item's shell shortcut, even when that is
// empty, while "Alt+X" stays. A text that does not parse, the empty one included, comes back
// unchanged.
std::string acting_accelerator(const Item& item, bool in_shell) {
  if (!in_shell) return item.accelerator;
  auto a = parse_accelerator(item.accelerator);
  return a && (a->control || function_key(a->key)) ? item.shell_accelerator : item.accelerator;
}

Menu default_menu(const std::string& app_name) {
  using P = Predefined;
  // These items get no id: a choice is told apart by `predefined`, and `find` cannot return them.
  auto pre = [](Predefined what, std::string text, std::string accelerator = {}) {
    return Item::predefined_item(what, std::move(text), std::move(accelerator));
  };
  return {
      Item::submenu(app_name, {pre(P::About, "About " + app_name, ""), Item::separator(),
                               pre(P::Hide, "Hide " + app_name, ""), Item::separator(),
                               pre(P::Quit, "Quit " + app_name, "CmdOrCtrl+Q")
                                   .in_shell("CmdOrCtrl+Shift+Q")}),
      Item::submenu("File", {pre(P::CloseWindow, "Close Window", "CmdOrCtrl+W")
                                 .in_shell("CmdOrCtrl+Shift+W")}),
      // The page keeps the editing keys (a terminal page needs Control+C):
      // these items have no shortcut of their own.
      Item::submenu("Edit", {pre(P::Undo, "Undo"), pre(P::Redo, "Redo"), Item::separator(),
                             pre(P::Cut, "Cut"), pre(P::Copy, "Copy"), pre(P::Paste, "Paste"),
                             pre(P::SelectAll, "Select All")}),
      Item::submenu("View", {pre(P::Fullscreen, "Toggle Full Screen", "F11")
                                 .in_shell("CmdOrCtrl+Shift+F11")}),
      Item::submenu("Window", {pre(P::Minimize, "Minimize", ""), pre(P::Maximize, "Zoom", ""),
                               Item::separator(), pre(P::CloseWindow, "Close Window", "")}),
  };
}

// Each part before a plus must be a modifier and the last part is the key: "CmdOrCtrl+Shift+Q"
// gives control, shift and "q".
base::Result<Accelerator> parse_accelerator(const std::string& text) {
  Accelerator a;
  std::size_t start = 0;
  while (true) {
    // In "Ctrl++" the search from 5 finds the plus at 5, the last character, so it is the key.
    // "Ctrl+" leaves an empty last part and fails below, as do "" and "+Q".
    std::size_t plus = text.find('+', start);
    // A last part that is "+" itself is the plus key.
    if (plus == start && plus + 1 == text.size()) plus = std::string::npos;
    std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part.empty()) return base::fail("The shortcut \"{}\" is not one", text);
    if (plus == std::string::npos) {
      // One letter is lowered so that "Q" and "q" compare equal; longer names keep their case,
      // which GDK's name lookup and `function_key` depend on.
      a.key =
          part.size() == 1
              ? std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))))
              : part;
      return a;
    }
    std::string m = part;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      a.control = true;
    else if (m == "shift")
      a.shift = true;
    else if (m == "alt" || m == "option")
      a.alt = true;
    else if (m == "cmd" || m == "command" || m == "super" || m == "meta")
      a.super = true;
    else
      return base::fail("The shortcut \"{}\" has an unknown modifier \"{}\"", text, part);
    start = plus + 1;
  }
}

// Searches depth first, so an item inside a submenu comes before the submenu's later siblings. An
// empty `id` finds nothing. The pointer leads into `menu` and lasts only while that menu is
// neither changed nor destroyed.
const Item* find(const Menu& menu, const std::string& id) {
  for (const auto& item : menu) {
    if (!item.id.empty() && item.id == id) return &item;
    if (const Item* inner = find(item.items, id)) return inner;
  }
  return nullptr;
}

}  // namespace framework::menu
