#pragma once
// What the dictation tests share: an app record for a chosen server whose
// pages are committed in "main", "page-1" and "page-2", the slot's page
// events caught by a recorder, stand-in sessions, and the test speech model
// installed as the app's model.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "dictate/slot.h"
#include "platform/audio/scripted.h"
#include "voice/tests/session_rig.h"

namespace dictate_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kOrigin = "https://box.example";

// One event as a page received it.
struct Seen {
  std::string label;
  nlohmann::json event;
};

class Pages {
 public:
  void add(const std::string& label, const std::string& name, const nlohmann::json& event) {
    {
      std::lock_guard lock(mu_);
      if (name == "ombrel:voice") seen_.push_back({label, event});
      else all_.push_back(event);
    }
    cv_.notify_all();
  }
  // The kinds window `label` received for `session`, Level left out: "paused resumed".
  std::string kinds(const std::string& label, std::uint32_t session) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& s : seen_) {
      if (s.label != label || s.event["session"] != session || s.event["kind"] == "level") continue;
      if (!out.empty()) out += ' ';
      out += s.event["kind"].get<std::string>();
    }
    return out;
  }
  std::vector<nlohmann::json> events(const std::string& label) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& s : seen_)
      if (s.label == label) out.push_back(s.event);
    return out;
  }
  // Events sent to every window.
  std::vector<nlohmann::json> broadcast() {
    std::lock_guard lock(mu_);
    return all_;
  }
  // Waits until `ok` holds, looking again every 10 ms and at each event.
  template <class F>
  bool wait(F ok, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    for (;;) {
      lock.unlock();
      const bool done = ok();
      lock.lock();
      if (done) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      cv_.wait_for(lock, 10ms);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::vector<nlohmann::json> all_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A session whose engine never ran: it can be held, paused, heard and ended.
struct Standin {
  voice::engine::Flags flags;
  voice::Session session() const { return voice::Session(voice::engine::Session(flags, std::thread())); }
  bool hearing() const { return flags.hearing->load(); }
  bool paused() const { return flags.paused->load(); }
  bool cancelled() const { return flags.cancel->load(); }
};

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ombrel-dictate-XXXXXX";
    root_ = mkdtemp(tmpl);
    app_ = std::make_shared<app::App>(app::Facts{.home = root_,
                                                 .data_dir = root_ / "data",
                                                 .log_file = root_ / "ombrel-app.log",
                                                 .version = "1.2.3",
                                                 .build = "1.2.3"},
                                      std::vector<nlohmann::json>{});
    app_->set_origin(kOrigin);
    app_->committed.with([](auto& by_label) {
      for (const char* label : {"main", "page-1", "page-2"}) by_label[label] = kOrigin;
    });
    slot_ = dictate::slot(*app_);
    slot_->to_page = [this](const std::shared_ptr<app::App>&, const std::string& label, const std::string& origin,
                            const std::string& name, const nlohmann::json& event) {
      EXPECT_EQ(origin, kOrigin);
      pages_.add(label, name, event);
    };
    slot_->to_all = [this](const app::App&, const std::string& name, const nlohmann::json& event) {
      pages_.add("", name, event);
    };
    // A microphone that is there and allowed.
    platform::audio::ScriptedDevice::Setup setup;
    setup.name = "Desk Microphone";
    setup.input = platform::audio::Config{48000, 2, platform::audio::SampleFormat::I16};
    mic_ = host_->add(setup, true);
    platform::audio::use_host(host_);
    platform::audio::record_mic_permission(platform::audio::Permission::Authorized);
  }
  void TearDown() override {
    dictate::shutdown(*app_);
    platform::audio::use_host(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The test speech model as the app's only model, on disk and ready.
  void install_model() {
    const fs::path file = voice_test::model_file();
    model_ = voice::Model{"transcribe-2.0-nano", "test.gguf", "", "", fs::file_size(file)};
    slot_->models = {model_};
    fs::create_directories(root_ / "data" / "voice");
    fs::copy_file(file, root_ / "data" / "voice" / "test.gguf", fs::copy_options::overwrite_existing);
  }

  // Holds a stand-in dictation or huddle session in the slot.
  void hold_dictation(std::uint32_t id, const std::string& owner, const Standin& s) {
    std::lock_guard lock(slot_->inner_mu);
    slot_->inner.dictation = dictate::Dictation{id, s.session(), owner};
  }
  void hold_huddle(std::uint32_t id, const std::string& owner, const Standin& s,
                   std::optional<voice::Feed> feed = std::nullopt) {
    const std::string label = owner.substr(0, owner.find(' '));
    std::lock_guard lock(slot_->inner_mu);
    slot_->inner.huddle =
        dictate::Huddle{owner, dictate::page_sender(*app_, label, kOrigin), s.session(), std::move(feed), id, true};
  }
  std::string log() const { return slurp(root_ / "ombrel-app.log"); }

  fs::path root_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<dictate::Slot> slot_;
  Pages pages_;
  std::shared_ptr<platform::audio::ScriptedHost> host_ = std::make_shared<platform::audio::ScriptedHost>();
  std::shared_ptr<platform::audio::ScriptedDevice> mic_;
  voice::Model model_{};
};

inline std::string owner(const std::string& label) { return label + " " + kOrigin; }

}  // namespace dictate_test
