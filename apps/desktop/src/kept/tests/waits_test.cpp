// Kept commands that wait on a helper or a host never hold the app: a
// helper that hangs is ended at its bound, a program the helper leaves
// behind holding its pipes does not hold the start, and starts waiting on a
// hung helper leave the other async commands answering.
#include <signal.h>

#include <gtest/gtest.h>

#include "kept/helper_run.h"
#include "kept/shells.h"
#include "support.h"

namespace {

using namespace kept_test;

class Waits : public KeptTest {
 protected:
  void TearDown() override {
    kept::set_helper_limit_for_tests(30s);
    end_every_shell();
    KeptTest::TearDown();
  }
  // Sends a call without waiting for its answer.
  std::shared_ptr<Answer> send(const desktop_main::Caller& view, const std::string& command, json args) {
    auto answer = std::make_shared<Answer>();
    EXPECT_TRUE(dispatcher.invoke(
        std::make_unique<TestCall>(command, std::move(args), view, app, answer, std::make_shared<Page>())));
    return answer;
  }
  static json wait(const std::shared_ptr<Answer>& a) {
    std::unique_lock l(a->mu);
    a->cv.wait(l, [&] { return a->done; });
    return outcome(*a);
  }
};

const json kSize{{"cols", 80}, {"rows", 24}};

TEST_F(Waits, AHelperThatHangsIsEndedAtItsBoundAndTheNextStartGoesOn) {
  kept::set_helper_limit_for_tests(1s);
  scenario({{"term", {{"hang", true}}}});
  EXPECT_EQ(call(kDrawerView, "kept_open", kSize),
            json({{"err", "The helper did not answer: it was still running after 1 s, and was ended"}}));
  scenario(json::object());
  auto opened = call(kDrawerView, "kept_open", kSize);
  EXPECT_TRUE(opened.contains("ok")) << opened;
}

TEST_F(Waits, AProgramTheHelperLeftHoldingItsPipesDoesNotHoldTheStart) {
  auto pid_file = root / "lingering.pid";
  scenario({{"term", {{"linger", pid_file.string()}}}});
  auto opened = call(kDrawerView, "kept_open", kSize);
  EXPECT_TRUE(opened.contains("ok")) << opened;
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !slurp(pid_file).empty(); }));
  pid_t left = std::stoi(slurp(pid_file));
  EXPECT_EQ(::kill(left, 0), 0) << "the program left behind still runs, holding the pipes";
  ::kill(left, SIGKILL);
}

TEST_F(Waits, EightStartsOnAHungHelperLeaveOtherCommandsAnswering) {
  kept::set_helper_limit_for_tests(1s);
  scenario({{"term", {{"hang", true}}}});
  std::vector<std::shared_ptr<Answer>> opens;
  for (int i = 0; i < 8; ++i) opens.push_back(send(kDrawerView, "kept_open", kSize));
  // The dispatcher has two task workers; the starts hold none of them.
  auto place = call(kDrawerView, "kept_place");
  ASSERT_TRUE(place.contains("ok")) << place;
  EXPECT_EQ(place["ok"]["kind"], "drawer");
  EXPECT_EQ(call(kDrawerView, "kept_close", {{"id", 5}}), json({{"err", "That terminal is not this page's."}}));
  for (auto& a : opens)
    EXPECT_EQ(wait(a), json({{"err", "The helper did not answer: it was still running after 1 s, and was ended"}}));
}

// Closing a shell, or ending one its card left, waits on the helper's close
// up to its bound away from the task workers: while four wait on a helper
// that hangs, the other async commands answer.
TEST_F(Waits, EndsOnAHungHelperLeaveOtherCommandsAnswering) {
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    auto opened = call(kDrawerView, "kept_open", kSize);
    ASSERT_TRUE(opened.contains("ok")) << opened;
    ids.push_back(opened["ok"].get<std::uint32_t>());
  }
  kept::with_saved(*app, [&](kept::Saved& s) {
    s.left[ids[2]] = {"card c", std::nullopt};
    s.left[ids[3]] = {"card d", "vim"};
  });
  kept::set_helper_limit_for_tests(20s);
  scenario({{"term", {{"close_hang", true}}}});
  std::vector<std::shared_ptr<Answer>> ends = {
      send(kDrawerView, "kept_close", {{"id", ids[0]}}),
      send(kDrawerView, "kept_close", {{"id", ids[1]}}),
      send(kDrawerView, "kept_left", {{"id", ids[2]}, {"keep", false}}),
      send(kDrawerView, "kept_left", {{"id", ids[3]}, {"keep", false}}),
  };
  auto place = call(kDrawerView, "kept_place");
  ASSERT_TRUE(place.contains("ok")) << place;
  for (auto& a : ends) {
    std::lock_guard l(a->mu);
    EXPECT_FALSE(a->done) << "an end answered before a command sent after it: " << a->value;
  }
  // At the bound the helper is ended and the app closes each shell itself.
  for (auto& a : ends) EXPECT_EQ(wait(a), json({{"ok", nullptr}}));
  scenario(json::object());
}

}  // namespace
