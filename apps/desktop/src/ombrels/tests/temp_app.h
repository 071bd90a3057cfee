#pragma once
// An app state record of a test's own: an Ombrel home, a data folder and a
// log in a fresh temporary folder, no window framework.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>

#include "app/app.h"
#include "app_shell/install.h"

namespace ombrels_test {

namespace fs = std::filesystem;

// Whether `done` comes true within 20 s, asked every 5 ms.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

struct TempApp {
  fs::path root;
  std::shared_ptr<app::App> app;

  // `edit` changes what the record is made with (its clock, programs, restart).
  explicit TempApp(const std::function<void(app::Facts&)>& edit = {}) {
    app_shell::install();  // the moves and the helper the code below the shell asks for
    char tmpl[] = "/tmp/ombrels-app-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / ".ombrel");
    fs::create_directories(root / "data");
    app::Facts facts;
    facts.home = root / ".ombrel";
    facts.data_dir = root / "data";
    facts.log_file = root / "logs" / "ombrel-app.log";
    facts.version = "1.4.0";
    facts.build = "1.4.0 (2026-12-01, abcdef1)";
    if (edit) edit(facts);
    app = std::make_shared<app::App>(std::move(facts), std::vector<nlohmann::json>{});
  }
  // The record goes first: with it go the keepers, whose helpers write into
  // the folder until they stop.
  ~TempApp() {
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::string log() const {
    std::ifstream in(app->log_file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A keeper of the background service for `home`: it runs nothing.
  helper::Keeper keeper(const fs::path& home) const {
    return helper::Keeper::service(home, app->log_file(), [](const nlohmann::json&) {});
  }
  // Holds `origin` as another server, with its keeper and (optionally) its file.
  void hold(const std::string& origin, std::optional<server::ServerFile> file = std::nullopt) {
    auto k = keeper(root / ("home-" + std::to_string(app->others.get().size())));
    app->others.with([&](std::vector<app::Other>& others) {
      others.push_back({std::move(file), origin, "held " + origin, k});
    });
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

}  // namespace ombrels_test
