#pragma once
// Menus as plain data: the app menu and the tray's menu are lists of items
// that the app builds or edits and hands to the framework whole, which shows
// them natively (a GTK menu bar in every window, the tray's menu). Ids are
// plain texts; choosing an item hands its id to the menu hook. Predefined
// items (quit, close window, copy, …) are carried out by the framework itself.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace framework::menu {

enum class Kind { Item, Check, Separator, Submenu, Predefined };

// What a predefined item does.
enum class Predefined {
  About,
  Hide,
  Quit,
  CloseWindow,
  Minimize,
  Maximize,
  Fullscreen,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

struct Item {
  Kind kind = Kind::Item;
  std::string id = {};
  std::string text = {};
  std::string accelerator = {};  // "CmdOrCtrl+Q", "Shift+F11", or empty
  // The shortcut while the focus is in a page's shell view (an element
  // marked data-shell-keys), whose line editor needs Control with the key
  // and whose programs read F1 to F12: an accelerator with Control or on a
  // function key gives way to this one there (none if empty).
  std::string shell_accelerator = {};
  // The shortcuts are keys the page acts on itself (copy and paste): the item
  // shows them, and choosing it does what they do, but they are not bound.
  bool label_only = false;
  bool enabled = true;
  bool checked = false;                       // check items
  std::optional<Predefined> predefined = {};  // predefined items
  std::vector<Item> items = {};               // submenus

  static Item item(std::string id, std::string text, std::string accelerator = {},
                   bool enabled = true);
  static Item check(std::string id, std::string text, bool checked, bool enabled = true);
  static Item separator();
  static Item submenu(std::string text, std::vector<Item> items, bool enabled = true);
  static Item predefined_item(Predefined what, std::string text, std::string accelerator = {});
  // This item with `accelerator` as its shortcut in a shell view.
  Item in_shell(std::string accelerator) &&;
  // This item with its shortcuts shown, not bound.
  Item shown_only() &&;
  bool operator==(const Item&) const = default;
};

// A menu bar: its top-level items are submenus.
using Menu = std::vector<Item>;

// The framework's standard menu for an app called `app_name`: the app
// submenu (About, Hide, Quit with Control+Q), File (Close Window with
// Control+W), Edit, View (Full Screen with F11) and Window (Minimize,
// Maximize, Close Window); in a shell view Quit, Close Window and Full
// Screen take Control+Shift with their key.
Menu default_menu(const std::string& app_name);

// The key that opens the menu bar in a shell view, where F10 (GTK's key for
// it elsewhere) is the shell's.
inline constexpr const char* kShellMenuBarKey = "CmdOrCtrl+Shift+F10";

// Whether a key name of an accelerator is one of F1 to F12.
bool function_key(const std::string& key);

// An accelerator text split into its key and modifiers. "CmdOrCtrl" and
// "CommandOrControl" mean Control here; "Cmd"/"Super"/"Meta" the Super key.
struct Accelerator {
  std::string key;  // a key name as GDK spells it ("q", "F11", "Return")
  bool control = false, shift = false, alt = false, super = false;
  bool operator==(const Accelerator&) const = default;
};
base::Result<Accelerator> parse_accelerator(const std::string& text);

// The shortcut `item` has where the focus is (`in_shell`: a shell view), or
// empty.
std::string acting_accelerator(const Item& item, bool in_shell);

// The first item with `id` anywhere in the menu, or none.
const Item* find(const Menu& menu, const std::string& id);

}  // namespace framework::menu
