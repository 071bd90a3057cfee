#pragma once
// Plug-ins over the Linux desktop: deep links taken from the program's
// arguments, the opener running `xdg-open` (a configurable path), start at
// log-in through an XDG autostart entry, and the dialog and updater plug-ins,
// which record what the app asked of them.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/framework/plugin.h"

namespace framework::plugins {

class DeepLink : public Plugin {
 public:
  explicit DeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string name() const override { return "deep-link"; }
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
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
  std::function<void(std::vector<std::string>)> handler_;
};

class Opener : public Plugin {
 public:
  explicit Opener(std::filesystem::path program = "/usr/bin/xdg-open") : program_(std::move(program)) {}
  std::string name() const override { return "opener"; }
  // Starts the system's handler for `target` (an address or a path) and does not wait for it.
  base::Status open(const std::string& target) const;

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

// Dialogs and updates have no desktop counterpart here: the plug-ins keep
// what they were asked, and answer with what the app set.
class Dialog : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool ask(const std::string& title, const std::string& message);
  void set_answer(bool yes) { answer_ = yes; }
  std::vector<std::pair<std::string, std::string>> asked() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> asked_;
  bool answer_ = false;
};

class Updater : public Plugin {
 public:
  explicit Updater(std::string settings_json) : settings_(std::move(settings_json)) {}
  std::string name() const override { return "updater"; }
  const std::string& settings() const { return settings_; }
  void record_check(const std::string& endpoint);
  std::vector<std::string> checks() const;

 private:
  std::string settings_;
  mutable std::mutex mu_;
  std::vector<std::string> checks_;
};

}  // namespace framework::plugins
