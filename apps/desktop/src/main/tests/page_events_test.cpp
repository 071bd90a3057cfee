// What the set-up step answers the windows' page events with: a dictation
// ends when its window's page moves to another origin or the window goes,
// and a commit in the main window ends the card terminal.
#include "main/page_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "dictate/slot.h"
#include "card_term/slot.h"
#include "voice/engine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PageEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ombrel-page-events-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    app_ = std::make_shared<app::App>(app::Facts{.home = root_ / "home",
                                                 .data_dir = root_ / "data",
                                                 .log_file = root_ / "app.log",
                                                 .version = "0.1.28",
                                                 .build = "0.1.28"},
                                      std::vector<nlohmann::json>{});
  }
  void TearDown() override {
    {
      std::lock_guard lock(card_term::CARD.mu);
      card_term::CARD.slot.card.reset();
    }
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A dictation of window `label`, as a started one is held.
  void hold(std::uint32_t id, const std::string& label, const voice::engine::Flags& flags) {
    auto slot = dictate::slot(*app_);
    std::lock_guard lock(slot->inner_mu);
    slot->inner.dictation =
        dictate::Dictation{id, voice::Session(voice::engine::Session(flags, std::thread())),
                           label + " https://one.test"};
  }
  std::string log() const {
    std::ifstream in(root_ / "app.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }
  static std::size_t count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  fs::path root_;
  app::Shared app_;
  windows::PageEvents events_ = desktop_main::window_page_events();
};

TEST_F(PageEvents, ADictationEndsOnlyWhenItsPageMovesOrItsWindowGoes) {
  const std::string ended = "voice: session 31 ended: its window closed or moved to another page";
  voice::engine::Flags in_main;
  hold(31, "main", in_main);
  events_.committed(app_, "main", false);  // the same origin again
  events_.committed(app_, "page-1", true);
  events_.gone(app_, "page-2");
  events_.committed(app_, "main", true);
  ASSERT_TRUE(eventually([&] { return in_main.cancel->load(); }));
  ASSERT_TRUE(eventually([&] { return log().find(ended) != std::string::npos; }));
  // Only the last of them ended it: an earlier one would have logged too.
  EXPECT_EQ(count(log(), ended), 1u) << log();

  voice::engine::Flags in_extra;
  hold(32, "page-3", in_extra);
  events_.gone(app_, "page-3");
  ASSERT_TRUE(eventually([&] { return in_extra.cancel->load(); }));
}

TEST_F(PageEvents, ACommitInTheMainWindowEndsTheCardTerminal) {
  {
    std::lock_guard lock(card_term::CARD.mu);
    card_term::CARD.slot.card = card_term::Card{.card = "c1", .origin = "https://one.test"};
  }
  events_.committed(app_, "page-1", true);
  EXPECT_TRUE(card_term::shown_card());
  events_.committed(app_, "main", false);
  EXPECT_FALSE(card_term::shown_card());
  EXPECT_NE(log().find("term: c1: closed (the main page loaded another page)"), std::string::npos)
      << log();
}

// The person's close of the main window ends the card terminal, once; a
// close of another window leaves it.
TEST_F(PageEvents, ClosingTheMainWindowEndsTheCardTerminal) {
  {
    std::lock_guard lock(card_term::CARD.mu);
    card_term::CARD.slot.card = card_term::Card{.card = "c2", .origin = "https://one.test"};
  }
  events_.closed(app_, "meters", "the window was closed");
  EXPECT_TRUE(card_term::shown_card());
  events_.closed(app_, "main", "the window was closed");
  EXPECT_FALSE(card_term::shown_card());
  events_.closed(app_, "main", "the window was closed");
  EXPECT_EQ(count(log(), "term: c2: closed (the window was closed)\n"), 1u) << log();
}

}  // namespace
