// The app menu's edits of default menus, and its shortcuts.
#include <gtest/gtest.h>

#include <algorithm>

#include "menu/menu.h"

namespace {

using framework::menu::Item;
using framework::menu::Kind;
using framework::menu::Predefined;

// Each item as one word: its id, "-" for a separator, or its text.
std::vector<std::string> words(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.kind == Kind::Separator ? "-" : !i.id.empty() ? i.id : i.text);
  return out;
}

using W = std::vector<std::string>;

TEST(AppMenu, TheFrameworksDefaultMenu) {
  auto m = menu::build(framework::menu::default_menu("Ombrel"));
  ASSERT_EQ(words(m), (W{"Ombrel", "File", "Edit", "View", "Window"}));
  EXPECT_EQ(words(m[0].items), (W{"About Ombrel", "ombrel-check-updates", "-", "ombrel-ombrels", "-",
                                  "Hide Ombrel", "-", "ombrel-quit"}));
  EXPECT_EQ(m[0].items.back().text, "Quit Ombrel");
  EXPECT_EQ(words(m[1].items), (W{"ombrel-close"}));  // the first Close Window
  EXPECT_EQ(words(m[3].items), (W{"ombrel-reload-page", "-", "Toggle Full Screen"}));
  EXPECT_EQ(words(m[4].items), (W{"Minimize", "Zoom", "-"}));  // the second is gone
  EXPECT_EQ(m[1].items[0].text, "Close");
  EXPECT_EQ(m[3].items[0].text, "Reload");
}

TEST(AppMenu, EditsOfOtherDefaultMenus) {
  auto pre = Item::predefined_item;
  struct Case {
    framework::menu::Menu in;
    std::vector<W> out;  // the words of each top-level submenu, with its text first
  } cases[] = {
      // Two Close Window items in one submenu, no View, a short app submenu.
      // (Quit is no longer last once the items are in, so it stays.)
      {{Item::submenu("App", {pre(Predefined::Quit, "Quit App", "")}),
        Item::submenu("Window", {pre(Predefined::CloseWindow, "Close Window", ""),
                                 pre(Predefined::Minimize, "Minimize", ""),
                                 pre(Predefined::CloseWindow, "Close Window", "")})},
       {{"App", "Quit App", "ombrel-check-updates", "ombrel-ombrels", "-"},
        {"Window", "ombrel-close", "Minimize"},
        {"View", "ombrel-reload-page"}}},
      // An empty app submenu, and a Quit that is not predefined stays.
      {{Item::submenu("App", {}), Item::submenu("Edit", {Item::item("quit", "Quit now")})},
       {{"App", "ombrel-check-updates", "ombrel-ombrels", "-"},
        {"Edit", "quit"},
        {"View", "ombrel-reload-page"}}},
      // A first item that is not a submenu: only the Close and View edits.
      {{Item::item("x", "X"), Item::submenu("File", {pre(Predefined::CloseWindow, "Close Window", "")})},
       {{"x"}, {"File", "ombrel-close"}, {"View", "ombrel-reload-page"}}},
      {{}, {{"View", "ombrel-reload-page"}}},
  };
  for (const auto& c : cases) {
    auto m = menu::build(c.in);
    std::vector<W> got;
    for (const auto& top : m) {
      W w{top.kind == Kind::Submenu ? top.text : top.id};
      for (auto& word : words(top.items)) w.push_back(word);
      got.push_back(w);
    }
    EXPECT_EQ(got, c.out);
  }
}

// Control with the key, and Control+Shift with it while a terminal has the
// focus (none for Close: Ctrl+Shift+W closes the terminal's pane there).
TEST(AppMenu, ShortcutsUseControlAndControlShiftInATerminal) {
  auto m = menu::build(framework::menu::default_menu("Ombrel"));
  struct Case {
    const char* id;
    const char* key;
    bool in_shell;
  } cases[] = {{"ombrel-close", "w", false}, {"ombrel-reload-page", "r", true}, {"ombrel-quit", "q", true}};
  for (const auto& c : cases) {
    const Item* item = framework::menu::find(m, c.id);
    ASSERT_TRUE(item) << c.id;
    auto a = framework::menu::parse_accelerator(framework::menu::acting_accelerator(*item, false));
    ASSERT_TRUE(a) << c.id;
    EXPECT_EQ(*a, (framework::menu::Accelerator{.key = c.key, .control = true})) << c.id;
    const auto shell = framework::menu::acting_accelerator(*item, true);
    if (!c.in_shell) {
      EXPECT_EQ(shell, "") << c.id;
      continue;
    }
    auto s = framework::menu::parse_accelerator(shell);
    ASSERT_TRUE(s) << c.id;
    EXPECT_EQ(*s, (framework::menu::Accelerator{.key = c.key, .control = true, .shift = true})) << c.id;
  }
  EXPECT_TRUE(framework::menu::find(m, "ombrel-ombrels")->accelerator.empty());
  // F11 is the terminal's there: full screen takes Control+Shift with it.
  const Item* full = nullptr;
  for (const auto& i : m[3].items)
    if (i.text == "Toggle Full Screen") full = &i;
  ASSERT_TRUE(full);
  EXPECT_EQ(framework::menu::acting_accelerator(*full, false), "F11");
  EXPECT_EQ(framework::menu::acting_accelerator(*full, true), "CmdOrCtrl+Shift+F11");
}

// Edit's Copy and Paste show Control with C and V, and in a terminal
// Control+Shift with them; the page takes those keys, so they are not bound.
// The other editing items show nothing.
TEST(AppMenu, CopyAndPasteShowTheTerminalsClipboardKeys) {
  auto m = menu::build(framework::menu::default_menu("Ombrel"));
  ASSERT_EQ(m[2].text, "Edit");
  struct Case {
    const char* text;
    const char* keys;
    const char* in_terminal;
  } cases[] = {{"Copy", "CmdOrCtrl+C", "CmdOrCtrl+Shift+C"},
               {"Paste", "CmdOrCtrl+V", "CmdOrCtrl+Shift+V"},
               {"Cut", "", ""},
               {"Select All", "", ""}};
  for (const auto& c : cases) {
    auto item = std::find_if(m[2].items.begin(), m[2].items.end(),
                             [&](const Item& i) { return i.text == c.text; });
    ASSERT_NE(item, m[2].items.end()) << c.text;
    EXPECT_EQ(item->kind, Kind::Predefined) << c.text;
    EXPECT_EQ(framework::menu::acting_accelerator(*item, false), c.keys) << c.text;
    EXPECT_EQ(framework::menu::acting_accelerator(*item, true), c.in_terminal) << c.text;
    EXPECT_EQ(item->label_only, *c.keys != '\0') << c.text;
  }
}

}  // namespace
