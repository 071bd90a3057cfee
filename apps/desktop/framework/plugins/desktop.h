#pragma once
// Plug-ins over the Linux desktop: deep links taken from the program's
// arguments and a desktop entry that opens the schemes' links, the opener
// running `xdg-open` (a configurable path), start at log-in through an XDG
// autostart entry. The dialog plug-in is in dialog.h, the updater in updater.h.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace framework::plugins {

class DeepLink : public Plugin {
 public:
  // The desktop entry that makes this program the opener of the schemes'
  // links: `<folder>/<id>-links.desktop` runs `command` with the link.
  struct Entry {
    std::filesystem::path folder;
    std::string id, app_name;
    std::vector<std::string> command;
  };
  explicit DeepLink(std::vector<std::string> schemes, std::optional<Entry> entry = std::nullopt)
      : schemes_(std::move(schemes)), entry_(std::move(entry)) {}
  // $XDG_DATA_HOME/applications, or ~/.local/share/applications.
  static std::filesystem::path default_folder();
  std::string name() const override { return "deep-link"; }
  // Writes the desktop entry when it is missing or says something else, and
  // makes it an opener of the schemes' links where the desktop reads it.
  void setup(App&) override;
  base::Status write_entry() const;
  std::optional<std::filesystem::path> entry_path() const;
  // The arguments that are links of one of the schemes ("ombrel:…").
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  // Hands links opened while the app runs (another start's arguments) to the handler.
  void on_open_url(std::function<void(std::vector<std::string>)> handler) { handler_ = std::move(handler); }
  void open(const std::vector<std::string>& args);
  // The links the app was started with.
  void set_current(std::vector<std::string> links) { current_ = std::move(links); }
  const std::vector<std::string>& current() const { return current_; }
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  base::Status associate() const;
  std::vector<std::string> schemes_;
  std::optional<Entry> entry_;
  std::vector<std::string> current_;
  std::function<void(std::vector<std::string>)> handler_;
};

class Opener : public Plugin {
 public:
  explicit Opener(std::filesystem::path program = "/usr/bin/xdg-open") : program_(std::move(program)) {}
  std::string name() const override { return "opener"; }
  // Starts the system's handler for `target` (an address or a path) and does
  // not wait for it; `ended`, when given, is called on another thread once
  // the handler's program has ended.
  base::Status open(const std::string& target, std::function<void()> ended = {}) const;

 private:
  std::filesystem::path program_;
};

class Autostart : public Plugin {
 public:
  // The entry `<folder>/<id>.desktop` runs `command` at log-in.
  Autostart(std::filesystem::path folder, std::string id, std::string app_name, std::vector<std::string> command);
  // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
  static std::filesystem::path default_folder();
  std::string name() const override { return "autostart"; }
  base::Status enable() const;
  base::Status disable() const;
  bool is_enabled() const;
  std::filesystem::path entry() const { return folder_ / (id_ + ".desktop"); }

 private:
  std::filesystem::path folder_;
  std::string id_, app_name_;
  std::vector<std::string> command_;
};

}  // namespace framework::plugins
