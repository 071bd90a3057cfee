#pragma once
// A real framework app with the app's own embedded pages and an app state
// record of the test's own (data folder, log), on the loop driven turn by
// turn. Server pages come from a loopback stand-in server, granted the
// server pages' commands; the page calls the app answers here are app_info,
// ombrels and log_page_error (recorded). An ended content process goes to
// the watchdog, as in the app.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_shell/install.h"
#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"
#include "watch/watch.h"

namespace windows_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    app_shell::install();
    char tmpl[] = "/tmp/ombrel-windows-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "home");
    opener_log_ = root_ / "opened";
    setenv("OMBREL_FAKE_OPENER_LOG", opener_log_.c_str(), 1);
    auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
    ASSERT_TRUE(context) << context.error();
    framework::Hooks hooks;
    hooks.invoke = [this](const framework::Invoke& call) {
      if (call.command == "app_info") {
        call.resolve({{"app", "Ombrel"}, {"system", "linux"}});
      } else if (call.command == "log_page_error") {
        page_errors_.push_back(call.args.value("text", ""));
        call.resolve(nullptr);
      } else if (call.command == "ombrels") {
        call.resolve(ombrels_);
      } else {
        call.resolve(nullptr);
      }
      return true;
    };
    // As the app's own hook does once its state record exists.
    hooks.page_process_ended = [this](framework::App&, const std::string& label) {
      ended_.push_back(label);
      if (app_) watch::process_terminated(app_, label);
    };
    auto handle = framework::App::build(std::move(*context), std::move(hooks));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    app_ = std::make_shared<app::App>(
        app::Facts{.handle = handle_,
                   .home = root_ / "home",
                   .data_dir = root_ / "data",
                   .log_file = root_ / "data" / "ombrel-app.log",
                   .version = "0.1.28",
                   .build = "0.1.28 (2026-12-08, dbfdf6a)"},
        std::vector<nlohmann::json>{});
  }

  void TearDown() override {
    app_.reset();
    handle_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  static void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }

  std::string log() const { return slurp(app_->log_file()); }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 10s) const {
    return pump_until([&] { return log().find(line) != std::string::npos; }, limit);
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(opener_log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The page's answer to `script`, as JSON text; "" when none came (a script
  // handed over while a page is replaced gets no answer).
  std::string eval(const std::string& label, const std::string& script,
                   std::chrono::milliseconds limit = 20s) {
    auto out = std::make_shared<std::optional<std::string>>();
    auto view = handle_->webview(label);
    if (!view || !view->eval(script, [out](std::string json) { *out = json; })) return "";
    pump_until([&] { return out->has_value(); }, limit);
    return out->value_or("");
  }
  bool page_says(const std::string& label, const std::string& script, const std::string& answer,
                 std::chrono::milliseconds limit = 20s) {
    return pump_until([&] { return eval(label, script, 1s) == answer; }, limit);
  }
  bool mapped(const std::string& label) {
    auto window = handle_->window(label);
    return window && window->is_visible().value_or(false);
  }
  // A frame in logical points, through the same reading the app saves.
  std::optional<std::pair<framework::PhysicalPoint, framework::PhysicalSize>> geometry(
      const std::string& label) {
    auto window = handle_->window(label);
    if (!window) return std::nullopt;
    auto p = window->outer_position();
    auto s = window->inner_size();
    if (!p || !s) return std::nullopt;
    return std::make_pair(*p, *s);
  }

  fs::path root_;
  fs::path opener_log_;
  std::shared_ptr<framework::App> handle_;
  app::Shared app_;
  nlohmann::json ombrels_ = nlohmann::json::array();
  std::vector<std::string> page_errors_;
  std::vector<std::string> ended_;
};

}  // namespace windows_test
