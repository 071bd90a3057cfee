#pragma once
// A keeper pane on a real shell, with a recorder of what it reports: frames
// painted on a canvas (and acknowledged), shell states, finished commands
// and typeahead texts.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "frame_reader.h"
#include "term/pane.h"

namespace keeper_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pane = vsl_term::pane;

class Recorder {
 public:
  pane::Sink sink() {
    return [this](pane::Out o) {
      std::lock_guard lock(mu_);
      if (auto* f = std::get_if<pane::out::Frame>(&o)) {
        if (auto frame = frame_reader::read(f->bytes)) {
          canvas_.apply(*frame);
          if (pane_) pane_->ack(frame->seq);
        } else {
          bad_frame_ = frame.error();
        }
      } else if (auto* s = std::get_if<pane::out::Shell>(&o)) {
        shells_.push_back(*s);
      } else if (auto* d = std::get_if<pane::out::Done>(&o)) {
        done_.push_back(*d);
      } else if (auto* t = std::get_if<pane::out::Typeahead>(&o)) {
        typeahead_.push_back(t->text);
      } else if (auto* t = std::get_if<pane::out::Title>(&o)) {
        titles_.push_back(t->text);
      } else if (std::holds_alternative<pane::out::Exit>(o)) {
        exited_ = true;
      }
      cv_.notify_all();
    };
  }
  void attach(const pane::Pane* p) {
    std::lock_guard lock(mu_);
    pane_ = p;
  }
  // Waits, up to a generous limit, until `pred` holds for the recorder.
  template <class F>
  bool wait(F&& pred, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(*this); });
  }
  bool shows(const std::string& text) const {
    return canvas_.text().find(text) != std::string::npos;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return canvas_.text();
  }
  std::vector<pane::out::Shell> shells() {
    std::lock_guard lock(mu_);
    return shells_;
  }
  bool integrated() const { return !shells_.empty() && shells_.back().integrated; }
  bool idle_at_prompt() const { return integrated() && !shells_.back().busy; }

  std::mutex mu_;
  std::condition_variable cv_;
  const pane::Pane* pane_ = nullptr;
  frame_reader::Canvas canvas_;
  std::string bad_frame_;
  std::vector<pane::out::Shell> shells_;
  std::vector<pane::out::Done> done_;
  std::vector<std::string> typeahead_;
  std::vector<std::string> titles_;
  bool exited_ = false;
};

// Polls `pred` (no recorder involved) until it holds or the limit passes.
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A private home folder (no start-up files of the person's) and a work folder.
class KeeperPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kpane-XXXXXX").string();
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directory(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("ZDOTDIR");
  }
  void TearDown() override {
    if (pane_) {
      pane_->close();
      rec_.wait([](Recorder& r) { return r.exited_; }, 5s);
    }
    pane_.reset();
    // The pane's threads call the recorder until they end.
    eventually(
        [] {
          for (const auto& name : base::live_thread_names())
            if (name.rfind("vsl-", 0) == 0) return false;
          return true;
        },
        5s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  pane::PaneConfig keeper_config() {
    pane::PaneConfig config;
    config.keeper = true;
    config.cwd = dir_.string();
    return config;
  }
  // Starts a keeper pane on the default shell `shell`.
  void start_shell(const std::string& shell, pane::PaneConfig config) {
    ::setenv("SHELL", shell.c_str(), 1);
    start(std::move(config));
  }
  void start(pane::PaneConfig config) {
    auto p = pane::Pane::spawn(std::move(config), rec_.sink());
    ASSERT_TRUE(p) << p.error();
    pane_.emplace(std::move(*p));
    rec_.attach(&*pane_);
  }
  void write_file(const fs::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  fs::path dir_;
  Recorder rec_;
  std::optional<pane::Pane> pane_;
};

}  // namespace keeper_test
