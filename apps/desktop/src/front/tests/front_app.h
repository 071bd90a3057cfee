#pragma once
// An app state record of a test's own for the front door: the fake helper as
// the app's helper, a scenario and record for it, a clock the test moves,
// the module's flags back at their start, and a fake systemctl that says
// the background service is not loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app_shell/install.h"
#include "base/clock.h"
#include "front/front.h"
#include "front/service.h"
#include "login_service/service.h"
#include "ombrels/hold.h"

namespace front_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `done` comes true within 20 s, asked every 5 ms.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

class FrontApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_shell::install();
    front::FALLBACK = false;
    front::BY_SERVICE = false;
    front::BESIDE_SERVICE = false;
    front::HELLO = false;
    char tmpl[] = "/tmp/front-app-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / ".ombrel");
    fakes_ = std::getenv("OMBREL_FAKES");
    login_service::set_program(fakes_ + "/systemctl/systemctl");
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
    scenario({});
  }
  void TearDown() override {
    if (app_) {
      app_->quitting = true;
      front::stop(app_);
      if (auto k = app_->keeper.get()) k->stop();
      ombrels::stop_others(*app_);
      app_.reset();
    }
    ::unsetenv("OMBREL_FAKE_SCENARIO");
    ::unsetenv("FAKE_SYSTEMCTL_STATUS");
    login_service::set_program("systemctl");
    front::timing() = front::Timing{};
    // A keeper's last log line may still be on its way: what is left stays.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The record with every line the fake helpers wrote into it.
  void scenario(nlohmann::json value) {
    value["record"] = (root_ / "runs").string();
    std::ofstream(root_ / "scenario.json") << value.dump();
    ::setenv("OMBREL_FAKE_SCENARIO", (root_ / "scenario.json").c_str(), 1);
  }
  void make_app(const std::function<void(app::Facts&)>& edit = {}) {
    app::Facts facts;
    facts.home = root_ / ".ombrel";
    facts.data_dir = root_ / "data";
    facts.log_file = root_ / "app.log";
    facts.version = "1.4.0";
    facts.build = "1.4.0 (2026-12-01, abcdef1)";
    facts.programs = fs::path(fakes_) / "ombrel";
    facts.clock = &clock_;
    if (edit) edit(facts);
    app_ = std::make_shared<app::App>(std::move(facts), std::vector<nlohmann::json>{});
  }
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(root_ / "runs");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }
  // The starts the fakes recorded: their arguments and environment.
  std::vector<nlohmann::json> starts() const {
    std::vector<nlohmann::json> out;
    for (auto& r : records())
      if (r.contains("argv")) out.push_back(r);
    return out;
  }
  // The request lines the fakes read, parsed.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& r : records())
      if (r.contains("line")) out.push_back(nlohmann::json::parse(r["line"].get<std::string>()));
    return out;
  }
  std::string log() const {
    std::ifstream in(root_ / "app.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; });
  }
  std::vector<nlohmann::json> problems() {
    for (auto& p : app_->take_waiting()) problems_.push_back(std::move(p));
    return problems_;
  }
  void hold_saved(const std::string& origin, const std::string& name) {
    app_->prefs().edit([&](prefs::Prefs& p) { p.others.push_back({origin, name}); });
  }

  fs::path root_;
  std::string fakes_;
  // Never freed: a thread a test leaves behind (a keeper finishing its stop,
  // a watch between two looks) may still read it after the test.
  base::ManualClock& clock_ = *new base::ManualClock();
  std::shared_ptr<app::App> app_;
  std::vector<nlohmann::json> problems_;
};

}  // namespace front_test
