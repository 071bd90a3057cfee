// http::get_whole against the stand-in server: bodies that come slowly, cut
// or stalled come whole, taken up where they stopped; a server that never
// answers is given up after the fruitless tries; the rest of another
// version of the body is not joined to the first part.
#include "http/whole.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fakes/server/server.h"

namespace http {
namespace {

using namespace std::chrono_literals;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class Whole : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
  }
  Request get(const std::string& path) const {
    Request r;
    r.url = server_.origin() + path;
    r.timeout = 0ms;
    r.stall = 500ms;
    return r;
  }
  const Resume quick{.fruitless = 3, .pause = 50ms};
  fakes::Server server_{fakes::Server::Scheme::Http};
};

TEST_F(Whole, ASlowCutOrStalledBodyComesWholeTakenUpWhereItStopped) {
  struct Case {
    const char* name;
    std::size_t rate;  // bytes a second, 0: at once
    std::optional<std::size_t> cut;
    bool stall;
    std::vector<std::string> ranges;
  } cases[] = {
      // A tenth of a second's worth at a time: never half the stall bound apart.
      {"slow and steady", 200'000, std::nullopt, false, {""}},
      {"cut half-way", 0, 40'000, false, {"", "bytes=40000-"}},
      {"stalled half-way", 0, 40'000, true, {"", "bytes=40000-"}},
      {"slow, then cut", 200'000, 70'000, false, {"", "bytes=70000-"}},
      // Nothing came: the next try asks for the whole, after the pause.
      {"cut before its first byte", 0, 0, false, {"", ""}},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/body-" + std::to_string(seed);
    const std::string body = random_bytes(100'000, seed++);
    server_.serve(path, body);
    server_.throttle(path, c.rate);
    if (c.cut) server_.cut_once(path, *c.cut, c.stall);
    auto r = get_whole(get(path), quick);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->status == 200 || r->status == 206) << r->status;
    EXPECT_EQ(r->body.size(), body.size());
    EXPECT_TRUE(r->body == body);
    EXPECT_EQ(server_.ranges(path), c.ranges);
  }
}

TEST_F(Whole, AServerThatNeverAnswersIsGivenUpAfterTheFruitlessTries) {
  server_.serve("/held", "never sent");
  server_.hold("/held");
  auto r = get_whole(get("/held"), quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, Failure::TimedOut);
  EXPECT_EQ(r.error().text, "nothing came for 0.5 s");
  EXPECT_EQ(server_.hits("/held"), 3);
  server_.release("/held");
}

TEST_F(Whole, TheRestOfAnotherBodyIsNotJoinedToTheFirstPart) {
  const std::string first = random_bytes(50'000, 7), second = random_bytes(60'000, 8);
  server_.serve("/changing", first);
  server_.cut_once("/changing", 20'000, true);
  std::thread change([&] {
    while (server_.hits("/changing") < 1) std::this_thread::sleep_for(5ms);
    server_.serve("/changing", second);
  });
  auto r = get_whole(get("/changing"), quick);
  change.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->body == second);
  EXPECT_EQ(server_.ranges("/changing"), (std::vector<std::string>{"", "bytes=20000-", ""}));
}

TEST_F(Whole, AnAnswerOutsideTwoHundredEndsItAtOnce) {
  auto r = get_whole(get("/nowhere"), quick);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(server_.hits("/nowhere"), 1);
  Request limited = get("/big");
  server_.serve("/big", random_bytes(10'000, 9));
  limited.max_body = 9'999;
  auto big = get_whole(limited, quick);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().failure, Failure::TooLarge);
  EXPECT_EQ(server_.hits("/big"), 1);
}

}  // namespace
}  // namespace http
