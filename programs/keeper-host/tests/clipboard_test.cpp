// Clipboard questions of the pane's program, asked of the registered viewers.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "keeper-host/host.h"

namespace {

using namespace vsl_keeper_host;
using nlohmann::json;

// The JSON of one queued kind-1 frame.
json message_of(const Message& m) {
  // The kind is the byte at index 4 and the JSON starts at index 5, so a shorter frame cannot be
  // taken apart.
  EXPECT_GE(m->size(), 5u);
  EXPECT_EQ((*m)[4], 1);
  return json::parse(m->substr(5));
}

struct Fixture {
  host::Host host;
  std::shared_ptr<Outbox> add(bool viewer) {
    auto tx = std::make_shared<Outbox>();
    // The entry has an empty `Fd`, and its outbox no socket, so whatever is sent stays queued for
    // the test to pop. Numbers start at 1.
    host.clients.push_back(host::Client{tx, ++host.next_client, Fd(), viewer});
    return tx;
  }
};

TEST(HostClipboard, WithNoViewerTheReadIsAnsweredWithNothingAndNobodyIsAsked) {
  Fixture f;
  auto control = f.add(false);
  EXPECT_EQ(host::ask_clipboard(f.host), std::nullopt);
  EXPECT_TRUE(f.host.clip_waiters.empty());
  // On an open, empty queue `pop` would wait forever. A closed one still hands out what was
  // queued, so a question wrongly sent would show up here.
  control->close();
  EXPECT_FALSE(control->pop()) << "a request-only connection was asked";
}

TEST(HostClipboard, TheFirstAnswerOfAViewerCountsAndLaterOnesFindNoWaiter) {
  struct Case {
    std::optional<std::string> answer;
  } cases[] = {{"copied text"}, {std::nullopt}};
  for (const auto& c : cases) {
    Fixture f;
    auto viewer = f.add(true);
    // `ask_clipboard` blocks its caller until an answer comes, so the viewer's part has to run on
    // another thread.
    std::thread answerer([&] {
      auto asked = viewer->pop();
      ASSERT_TRUE(asked);
      json ask = message_of(*asked);
      EXPECT_EQ(ask["t"], "clip_ask");
      auto n = ask["n"].get<std::uint64_t>();
      auto waiter = host::take_clip_waiter(f.host, n);
      ASSERT_TRUE(waiter);
      waiter->set_value(c.answer);
      // Taking the waiter also removes it, which is how the first answer wins.
      EXPECT_FALSE(host::take_clip_waiter(f.host, n)) << "a second answer found the waiter";
    });
    EXPECT_EQ(host::ask_clipboard(f.host), c.answer);
    answerer.join();
    EXPECT_TRUE(f.host.clip_waiters.empty());
  }
}

TEST(HostClipboard, AnUnansweredQuestionGivesNothingAndItsNumberIsNotReused) {
  Fixture f;
  auto viewer = f.add(true);
  // Nobody pops this question, so its frame stays in the queue and is the first one the thread
  // below receives.
  EXPECT_EQ(host::ask_clipboard(f.host), std::nullopt);  // after the 600 ms wait
  EXPECT_TRUE(f.host.clip_waiters.empty()) << "a late answer would still find the waiter";
  std::thread answerer([&] {
    auto first = viewer->pop();
    auto second = viewer->pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(message_of(*first)["n"], 1);
    EXPECT_EQ(message_of(*second)["n"], 2);
    EXPECT_FALSE(host::take_clip_waiter(f.host, 1));
    host::take_clip_waiter(f.host, 2)->set_value("second");
  });
  EXPECT_EQ(host::ask_clipboard(f.host), "second");
  answerer.join();
}

}  // namespace
