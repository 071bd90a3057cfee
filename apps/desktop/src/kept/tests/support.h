#pragma once
// What the kept suites share: an app state record in a folder of the test's
// own, page calls through the app's real dispatcher with channels that
// record what reaches the page, a keeper host stand-in that records what it
// receives, and the fake helper with the real keeper host.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "framework/detail/pipes.h"
#include "helper/tests/support.h"
#include "keeper/wire.h"
#include "kept/neighbours.h"
#include "kept/place.h"
#include "kept/saved.h"
#include "kept/shells.h"
#include "kept/terms.h"
#include "main/bodies.h"
#include "dispatch/tests/pool.h"

namespace kept_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using helper_test::build_dir;
using helper_test::eventually;
using helper_test::fake_helper;
using helper_test::keeper_host;
inline std::string slurp(const fs::path& p) { return helper_test::read_text(p); }
inline void spit(const fs::path& p, const std::string& text) { helper_test::write_text(p, text); }

// Text as a screen frame carries it in its cells: one little-endian u32
// code point per cell.
inline std::string cells(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0', '\0', '\0'};
  return out;
}

// What reached one page channel, in order. A page that stops reading lets
// frames wait in a queue with the channel's own bounds, which refuses them
// as the channel does once full.
struct Page {
  std::mutex mu;
  std::vector<std::string> frames;  // raw bytes
  std::vector<json> msgs;           // each message parsed back from its text
  std::size_t frame_bytes = 0;
  std::vector<std::string> raw_msgs;
  bool reading = true;
  std::vector<std::string> queued;
  std::size_t queued_bytes = 0;
  std::size_t offered = 0;  // frames the app tried to send, refused ones too
  bool offer(std::string_view b) {
    std::lock_guard l(mu);
    ++offered;
    if (reading) {
      frames.emplace_back(b);
      frame_bytes += b.size();
      return true;
    }
    if (!queued.empty() && (queued_bytes + b.size() > framework::Pipes::kMaxBytes ||
                            queued.size() >= framework::Pipes::kMaxFrames))
      return false;
    queued.emplace_back(b);
    queued_bytes += b.size();
    return true;
  }
  void stop_reading() {
    std::lock_guard l(mu);
    reading = false;
  }
  void read_again() {
    std::lock_guard l(mu);
    for (auto& f : queued) {
      frame_bytes += f.size();
      frames.push_back(std::move(f));
    }
    queued.clear();
    queued_bytes = 0;
    reading = true;
  }
  std::size_t offered_count() {
    std::lock_guard l(mu);
    return offered;
  }
  std::size_t frame_count() {
    std::lock_guard l(mu);
    return frames.size();
  }
  std::vector<json> messages() {
    std::lock_guard l(mu);
    return msgs;
  }
  bool has_msg(const std::string& t) {
    for (const auto& m : messages())
      if (m.value("t", "") == t) return true;
    return false;
  }
};

struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  json value;
};

// One page call to the app's real dispatcher from web view `view`.
class TestCall final : public desktop_main::Call {
 public:
  TestCall(std::string command, json args, desktop_main::Caller caller, std::shared_ptr<app::App> app,
           std::shared_ptr<Answer> answer, std::shared_ptr<Page> page)
      : command_(std::move(command)), args_(std::move(args)), caller_(std::move(caller)),
        app_(std::move(app)), answer_(std::move(answer)), page_(std::move(page)) {}
  std::string_view command() const override { return command_; }
  const json* payload() const override { return &args_; }
  desktop_main::Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view key, std::uint32_t id) const override {
    struct Sink : desktop_main::Channel::Sink {
      std::shared_ptr<Page> page;
      bool frames;
      void send(const json& m) override {
        std::lock_guard l(page->mu);
        page->raw_msgs.push_back(m.is_string() ? m.get<std::string>() : m.dump());
        page->msgs.push_back(m.is_string() ? json::parse(m.get<std::string>()) : m);
      }
      bool send_bytes(std::string_view b) override { return page->offer(b); }
      void close() override {}
    };
    auto sink = std::make_shared<Sink>();
    sink->page = page_;
    sink->frames = key == "frames";
    return desktop_main::Channel(id, sink);
  }
  void answer(bool ok, json value) override {
    std::lock_guard l(answer_->mu);
    answer_->ok = ok;
    answer_->value = std::move(value);
    answer_->done = true;
    answer_->cv.notify_all();
  }

 private:
  std::string command_;
  json args_;
  desktop_main::Caller caller_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<Answer> answer_;
  std::shared_ptr<Page> page_;
};

// The outcome of a call: {"ok": value} or {"err": text}.
inline json outcome(const Answer& a) {
  return a.ok ? json{{"ok", a.value}} : json{{"err", a.value}};
}

// A keeper host stand-in at `<folder>/<id>.sock`: it greets every client,
// records each frame it receives, answers numbered calls from `answers` (by
// the request's "t"), and can write to the latest client.
class RecordingHost {
 public:
  RecordingHost(const fs::path& folder, std::uint32_t id, json hello = {{"t", "hello"}, {"proto", 1}})
      : path_(folder / (std::to_string(id) + ".sock")), hello_(std::move(hello)) {
    fs::create_directories(folder);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    accept_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard l(mu_);
        clients_.push_back(c);
        readers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~RecordingHost() {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
    }
    resume_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    accept_.join();
    {
      std::lock_guard l(mu_);
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : readers_) t.join();
    for (int c : clients_) ::close(c);
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  void answer(const std::string& t, json v) {
    std::lock_guard l(mu_);
    answers_[t] = std::move(v);
  }
  void silent(const std::string& t) {
    std::lock_guard l(mu_);
    silent_.insert(t);
  }
  // Everything received after the hellos, as JSON (raw input as {"input": text}).
  std::vector<json> received() {
    std::lock_guard l(mu_);
    return received_;
  }
  std::size_t connections() {
    std::lock_guard l(mu_);
    return clients_.size();
  }
  void clear() {
    std::lock_guard l(mu_);
    received_.clear();
  }
  // Writes to the latest client.
  void write(const std::string& bytes) {
    int c;
    {
      std::lock_guard l(mu_);
      c = clients_.back();
    }
    std::lock_guard w(write_mu_);
    // A client that has gone is no failure of the stand-in.
    (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void say(const json& m) { write(vsl_keeper::wire::encode_json(m)); }
  void frame(const std::string& payload) { write(vsl_keeper::wire::encode(2, payload)); }
  // After the next frame it receives, the stand-in reads nothing more until
  // `read_again`, as a host that is stuck.
  void stop_reading() {
    std::lock_guard l(mu_);
    paused_ = true;
  }
  void read_again() {
    {
      std::lock_guard l(mu_);
      paused_ = false;
    }
    resume_.notify_all();
  }
  // Ends the latest client's connection.
  void hang_up() {
    std::lock_guard l(mu_);
    ::shutdown(clients_.back(), SHUT_RDWR);
  }

 private:
  void serve(int c) {
    bool greeted = false;
    for (;;) {
      {
        std::unique_lock l(mu_);
        resume_.wait(l, [&] { return !paused_ || stopping_; });
      }
      auto m = vsl_keeper::wire::read(c);
      if (!m) return;
      if (m->kind == 3) {
        std::lock_guard l(mu_);
        received_.push_back(json{{"input", m->payload}});
        continue;
      }
      auto v = vsl_keeper::wire::json(m->kind, m->payload);
      if (!v) continue;
      if (!greeted) {
        greeted = true;
        std::lock_guard w(write_mu_);
        auto bytes = vsl_keeper::wire::encode_json(hello_);
        (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        continue;
      }
      std::optional<json> reply;
      {
        std::lock_guard l(mu_);
        received_.push_back(*v);
        std::string t = v->value("t", "");
        if (v->contains("q") && !silent_.contains(t))
          reply = json{{"t", "r"}, {"q", (*v)["q"]}, {"v", answers_.contains(t) ? answers_[t] : json(nullptr)}};
      }
      if (reply) {
        std::lock_guard w(write_mu_);
        auto bytes = vsl_keeper::wire::encode_json(*reply);
        (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
  }

  fs::path path_;
  json hello_;
  int listener_ = -1;
  std::thread accept_;
  std::mutex mu_, write_mu_;
  std::vector<int> clients_;
  std::vector<std::thread> readers_;
  std::vector<json> received_;
  std::map<std::string, json> answers_;
  std::set<std::string> silent_;
  std::condition_variable resume_;
  bool paused_ = false, stopping_ = false;
};

inline const desktop_main::Caller kDrawerView{"main", "drawer-term", "app://localhost/term.html"};
inline const desktop_main::Caller kCardView{"main", "card-term", "app://localhost/term.html"};

// An app state record over folders of the test's own, the keeper folder
// short enough for every socket name, and the fake helper as the helper the
// card terminals would run.
class KeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kept-XXXXXX";
    root = ::mkdtemp(tmpl);
    keeper = root / "k";
    ::setenv("OMBREL_KEEPER_DIR", keeper.c_str(), 1);
    ::setenv("OMBREL_VELSAR_HOST", keeper_host().c_str(), 1);
    ::setenv("OMBREL_FAKE_SCENARIO", (root / "scenario.json").c_str(), 1);
    scenario(json::object());
    kept::forget_saved_for_tests();
    app = std::make_shared<app::App>(
        app::Facts{.handle = nullptr, .home = root / "home", .data_dir = root / "data",
                   .log_file = root / "app.log", .version = "0.1.28", .build = "0.1.28"},
        std::vector<json>{});
    app->set_origin("https://one.test");
    kept::Neighbours n;
    n.shown_card = [this]() -> std::optional<kept::ShownCard> {
      std::lock_guard l(mu);
      return card;
    };
    n.helper_program = [](const app::App&, const std::string&)
        -> base::Result<std::optional<kept::HelperCommand>> {
      return kept::HelperCommand{{fake_helper().string()}, {{"OMBREL_HOME", "/the/helper/home"}}};
    };
    n.set_clipboard = [this](const std::string& text) -> base::Status {
      std::lock_guard l(mu);
      clipboard.push_back(text);
      return {};
    };
    n.set_primary = [this](const std::string& text) -> base::Status {
      std::lock_guard l(mu);
      clipboard.push_back("primary: " + text);
      return {};
    };
    n.clipboard_text = [this](bool primary) -> base::Result<std::string> {
      std::lock_guard l(mu);
      ++clipboard_reads;
      if (primary) return "the primary text";
      if (clipboard_held) return base::fail("{}", *clipboard_held);
      return "the clipboard's text";
    };
    n.plain_app_link = [](const std::string& screen, std::uint16_t col, std::uint16_t row) {
      return json{{"screen", screen}, {"col", col}, {"row", row}};
    };
    kept::set_neighbours(n);
  }
  // Asks every host the app still owns to end.
  void end_every_shell() {
    for (auto id : kept::with_saved(*app, [](kept::Saved& s) {
           std::vector<std::uint32_t> ids;
           for (auto& [id, _] : s.owners) ids.push_back(id);
           return ids;
         }))
      kept::end_shell(*app, id, "the test ended");
  }
  void TearDown() override {
    for (auto& [id, term] : kept::terms([](kept::Terms& t) { return t; })) kept::detach_one(term.view, id);
    kept::set_neighbours({});
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void scenario(const json& s) { spit(root / "scenario.json", s.dump()); }
  void own(std::uint32_t id, const std::string& place) {
    kept::with_saved(*app, [&](kept::Saved& s) { s.owners[id] = place; });
  }

  // Calls `command` from `view` and waits for its answer.
  json call(const desktop_main::Caller& view, const std::string& command, json args = json::object(),
            std::shared_ptr<Page> page = std::make_shared<Page>()) {
    auto answer = std::make_shared<Answer>();
    bool taken = dispatcher.invoke(std::make_unique<TestCall>(command, std::move(args), view, app, answer, page));
    EXPECT_TRUE(taken) << command;
    std::unique_lock l(answer->mu);
    answer->cv.wait(l, [&] { return answer->done; });
    return outcome(*answer);
  }
  json attach(const desktop_main::Caller& view, std::uint32_t id, const std::shared_ptr<Page>& page) {
    return call(view, "kept_attach", {{"id", id}, {"frames", "__CHANNEL__:1"}, {"msgs", "__CHANNEL__:2"}}, page);
  }
  std::string log() { return slurp(root / "app.log"); }

  fs::path root, keeper;
  std::shared_ptr<app::App> app;
  std::mutex mu;
  std::optional<kept::ShownCard> card;
  std::vector<std::string> clipboard;
  int clipboard_reads = 0;
  std::optional<std::string> clipboard_held;  // what a read of the clipboard answers instead
  dispatch_test::Pool runtime{2};
  desktop_main::Dispatcher dispatcher{desktop_main::bodies(), runtime};
};

}  // namespace kept_test
