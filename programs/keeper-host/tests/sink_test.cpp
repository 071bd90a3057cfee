// The pane's output sink: each event becomes one broadcast message, and
// what a later viewer must be replayed is kept.
#include <gtest/gtest.h>

#include "keeper-host/host.h"

namespace {

using namespace vsl_keeper_host;
namespace out = vsl_term::pane::out;
// Ordered, so that the comparisons see the keys in the order they travel.
using ojson = nlohmann::ordered_json;

ojson sent_message(const Message& m) {
  EXPECT_EQ((*m)[4], 1);
  return ojson::parse(m->substr(5));
}

struct SinkFixture {
  std::shared_ptr<host::Host> host = std::make_shared<host::Host>();
  std::shared_ptr<Outbox> viewer = std::make_shared<Outbox>();
  std::shared_ptr<Outbox> control = std::make_shared<Outbox>();
  SinkFixture() {
    host->clients.push_back(host::Client{viewer, 1, Fd(), true});
    host->clients.push_back(host::Client{control, 2, Fd(), false});
  }
  // What the viewer was sent, in order.
  std::vector<ojson> sent() {
    viewer->close();
    std::vector<ojson> all;
    while (auto m = viewer->pop()) all.push_back(sent_message(*m));
    return all;
  }
};

vsl_term::images::ImageData image(std::uint32_t id, std::string data) {
  return {id, "kitty 1", std::nullopt, 100, 1, 1, false, std::move(data)};
}

TEST(HostSink, EventsBecomeMessagesForViewersOnly) {
  SinkFixture f;
  const std::pair<vsl_term::pane::Out, const char*> cases[] = {
      {out::Typeahead{"git st"}, R"({"t":"typeahead","text":"git st"})"},
      {out::Shell{"/w", 2, true, true, false},
       R"({"t":"shell","integrated":true,"cwd":"/w","program":true,"prompts":2,"pending":false})"},
      {out::Done{-1, "false"}, R"({"t":"done","exit":-1,"command":"false"})"},
      {out::Placements{{}}, R"({"t":"imgpos","list":[]})"},
      {out::ImageDrop{{4, 2}}, R"({"t":"imgdrop","ids":[4,2]})"},
  };
  for (const auto& [event, _] : cases) host::on_pane_output(f.host, event);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].dump(), cases[i].second);
  f.control->close();
  EXPECT_FALSE(f.control->pop()) << "a request-only connection got a broadcast";
  ASSERT_TRUE(f.host->placements) << "an empty list is kept too";
  EXPECT_EQ(f.host->placements->dump(), R"({"t":"imgpos","list":[]})");
  EXPECT_EQ(f.host->shell->at("prompts"), 2);
}

TEST(HostSink, TheImageCacheHoldsEachNumberOnceAndForgetsDroppedOnes) {
  SinkFixture f;
  f.host->clients.clear();  // a drop counts even when no viewer hears of it
  host::on_pane_output(f.host, out::Image{image(1, "first")});
  host::on_pane_output(f.host, out::Image{image(2, "other")});
  host::on_pane_output(f.host, out::Image{image(1, "second")});
  ASSERT_EQ(f.host->images.size(), 2u);
  EXPECT_EQ(sent_message(f.host->images.at(1))["data"], "c2Vjb25k");  // "second"
  host::on_pane_output(f.host, out::ImageDrop{{2, 9}});
  ASSERT_EQ(f.host->images.size(), 1u);
  EXPECT_TRUE(f.host->images.contains(1));
}

}  // namespace
