/*
 * Checks the assistant switch and the meters from argument checks to the helper's answers. The
 * first two tests call the pure functions with tables of input and expected result. The others run
 * a fake helper in a temporary home with scripted replies, then stop it to see what a caller gets
 * when nobody answers.
 */
#include "huddle_link/commands.h"

#include <gtest/gtest.h>

#include "huddle_key/tests/fake_helper.h"

namespace {

using namespace huddle_test;
using nlohmann::json;

// Serves as huddle and as person key, since both must have the same identifier form.
const std::string kHuddle = "0123abcd-4567-89ab-cdef-0123456789ab";

// Pins both sides of each limit: 50 people pass and 51 fail, a name of 200 characters passes and
// one of 201 fails. The 50 are copies of one person, so repeated keys are allowed. The bad
// identifiers have a capital letter, 35 characters, or "+" at position 8.
TEST(HuddleClaude, ArgumentsAreChecked) {
  const huddle_link::Person ada{kHuddle, "Ada"};
  struct Row {
    std::string huddle;
    std::vector<huddle_link::Person> people;
    const char* error;  // none: allowed
  } rows[] = {
      {kHuddle, {}, nullptr},
      {kHuddle, std::vector<huddle_link::Person>(50, ada), nullptr},
      {kHuddle, {{kHuddle, std::string(200, 'n')}}, nullptr},
      {"0123ABCD-4567-89ab-cdef-0123456789ab", {}, huddle_link::kNotAHuddle},
      {"0123abcd-4567-89ab-cdef-0123456789a", {}, huddle_link::kNotAHuddle},
      {"0123abcd+4567-89ab-cdef-0123456789ab", {}, huddle_link::kNotAHuddle},
      {kHuddle, std::vector<huddle_link::Person>(51, ada), huddle_link::kNotPeople},
      {kHuddle, {{"0123ABCD-4567-89ab-cdef-0123456789ab", "Ada"}}, huddle_link::kNotPeople},
      {kHuddle, {{kHuddle, std::string(201, 'n')}}, huddle_link::kNotPeople},
  };
  for (const auto& row : rows) {
    auto checked = huddle_link::check_claude(row.huddle, row.people);
    if (!row.error)
      EXPECT_TRUE(checked) << row.huddle << " " << row.people.size();
    else
      EXPECT_EQ(checked ? "" : checked.error(), row.error) << row.huddle << " " << row.people.size();
  }
}

// An accepted reply whose "in" is missing or not a boolean reads as false, not as an error. A
// refusal's text is cut from 401 to 400 characters, and a reply without "ok" means too old a
// helper even when its result says true.
TEST(HuddleClaude, AnswersAndTheirTexts) {
  EXPECT_EQ(huddle_link::claude_no_answer("not answering: No such file or directory"),
            huddle_link::kNotAnswering);
  EXPECT_EQ(huddle_link::claude_no_answer("Resource temporarily unavailable"),
            "This computer's helper did not answer: Resource temporarily unavailable");
  struct Row {
    json reply;
    base::Result<bool> read;
  } rows[] = {
      {{{"ok", true}, {"result", {{"in", true}}}}, true},
      {{{"ok", true}, {"result", {{"in", "yes"}}}}, false},
      {{{"ok", true}}, false},
      {{{"ok", false}, {"text", std::string(401, 't')}}, base::fail(std::string(400, 't'))},
      {{{"ok", false}}, base::fail("The helper refused.")},
      {{{"result", {{"in", true}}}}, base::fail(huddle_link::kTooOld)},
  };
  for (const auto& row : rows) EXPECT_EQ(huddle_link::read_claude_answer(row.reply), row.read) << row.reply;
  // The exact text can be compared because nlohmann's default object keeps its keys sorted.
  EXPECT_EQ(huddle_link::claude_request(kHuddle, true, {{kHuddle, "Ada"}}).dump(),
            R"({"huddle":")" + kHuddle +
                R"(","kind":"huddle-claude","on":true,"people":[{"key":")" + kHuddle +
                R"(","name":"Ada"}]})");
}

TEST(HuddleClaude, TheHelperBringsAClaudeIn) {
  Home home;
  home.serve({{"replies", {{"huddle-claude", {{{"ok", true}, {"result", {{"in", true}}}}}}}}});
  auto in = huddle_link::claude(home.path(), huddle_link::claude_request(kHuddle, true, {}));
  ASSERT_TRUE(in) << in.error();
  EXPECT_TRUE(*in);
  home.stop();
  // With the socket gone the request cannot connect, which must come out as the fixed "not
  // answering" text.
  fs::remove(home.socket());
  auto gone = huddle_link::claude(home.path(), huddle_link::claude_request(kHuddle, false, {}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), huddle_link::kNotAnswering);
}

// The meters are asked plainly; a hidden or minimised window gets null
// without asking, and so does any failure.
TEST(OwnMeters, NullWhenHiddenOrFailing) {
  Home home;
  home.serve({{"check_key", false},
              {"replies", {{"meters", {{{"ok", true}, {"result", {{"cpu", 3}}}}, {{"ok", false}}}}}}});
  EXPECT_EQ(huddle_link::meters_for(home.path(), true, false), nullptr);
  EXPECT_EQ(huddle_link::meters_for(home.path(), false, true), nullptr);
  // Null alone could also come from a failed request; the empty record shows that the helper was
  // not asked.
  EXPECT_EQ(home.requests().size(), 0u);
  EXPECT_EQ(huddle_link::meters_for(home.path(), false, false), (json{{"cpu", 3}}));
  EXPECT_EQ(huddle_link::meters_for(home.path(), false, false), nullptr);
  // Two requests for four calls: the hidden and minimised ones added none. Each holds only its
  // kind.
  EXPECT_EQ(home.requests(), (std::vector<json>(2, {{"kind", "meters"}})));
  home.stop();
  // Asks directly, without the window check, so this null comes from the stopped helper.
  EXPECT_EQ(huddle_link::own_meters(home.path()), nullptr);
}

}  // namespace
