#pragma once
// Tray icons: a status icon with a tooltip, a short title beside it and a
// menu, shown as a StatusNotifierItem. Each icon lives in the framework's
// registry under its id for the rest of the process. Its plain model (what
// was last set) is kept beside the native icon, so tests and the app read
// back what the icon shows.
//
// Threads: `create` on the loop's thread; the handles may be used from any
// thread: the model changes at once, the native icon follows on the loop's
// thread in the order of the calls, so the last setting always stands.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/menu.h"

namespace framework {

class App;

namespace tray {

struct Options {
  std::string id = {};
  std::string tooltip = {};
  menu::Menu menu = {};
  std::string png = {};              // the icon's PNG bytes; none or undecodable: no image
  bool template_image = false;  // the system may tint it (kept as state here)
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu = {};  // loop's thread
};

struct Model {
  std::string id = {};
  std::string tooltip = {};
  std::optional<std::string> title = {};
  menu::Menu menu = {};
  bool has_image = false;
  bool template_image = false;
  bool menu_on_left_click = true;
  bool visible = true;
};

// A handle on an icon of the registry.
class Icon {
 public:
  // The icon `id`, or none before it was created.
  static std::optional<Icon> find(const std::string& id);

  void set_menu(menu::Menu menu) const;
  void set_tooltip(std::string tooltip) const;
  void set_title(std::optional<std::string> title) const;
  void set_visible(bool visible) const;
  Model model() const;

  struct Entry;

 private:
  explicit Icon(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// Makes the icon and puts it in the registry (loop's thread). Fails when an
// icon of that id exists already.
base::Status create(App& app, Options options);
// Chooses the item `item_id` of the icon's menu as a click does (loop's
// thread); false when the icon or an enabled item of that id is missing.
bool choose(const std::string& icon_id, const std::string& item_id);

}  // namespace tray
}  // namespace framework
