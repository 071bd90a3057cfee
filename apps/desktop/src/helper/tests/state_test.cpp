// How events change the helper state, and how the state is written.
#include <gtest/gtest.h>

#include "helper/state.h"

namespace {

using nlohmann::json;

// Checks how JSON events are merged into a HelperState and how the state is written back as JSON.
// The tests start from this state, in which every field set here differs from an empty one, so a
// field that apply() clears or keeps by mistake shows up in the comparison. A case gives the event
// and the changes it should make to a second full state; the two must then be equal.
helper::HelperState full() {
  helper::HelperState s;
  s.state = "running";
  s.version = "2.0.0";
  s.build = "2.0.0 (2026-11-02, abcdef1)";
  s.computer = prefs::Computer{"m1", "Desk"};
  s.working = 4;
  s.older_than_server = true;
  s.newer_than_server = true;
  s.busy_pid = 99;
  s.detail = "Busy.";
  s.talk = 2;
  return s;
}

TEST(Apply, EachFieldFollowsItsOwnRule) {
  struct Case {
    const char* what;
    json event;
    // True when the JSON stands for the entire state, so a missing computer or talk is cleared;
    // false for an event, where a missing computer is kept.
    bool whole;
    std::function<void(helper::HelperState&)> expect;  // changes to full()
  };
  std::vector<Case> cases = {
      {"a state event without optional keys clears detail, flags and busyPid, keeps the rest",
       {{"event", "state"}},
       false,
       [](auto& s) {
         s.detail.reset();
         s.busy_pid.reset();
         s.older_than_server = s.newer_than_server = false;
       }},
      {"texts replace only when they are texts",
       {{"event", "state"},
        {"state", "busy"},
        {"version", 3},
        {"build", "b"},
        {"detail", "Later."}},
       false,
       [](auto& s) {
         // The version stays "2.0.0", because 3 is not a text.
         s.state = "busy";
         s.build = "b";
         s.detail = "Later.";
         s.busy_pid.reset();
         s.older_than_server = s.newer_than_server = false;
       }},
      {"working and busyPid take non-negative integers only",
       {{"event", "state"},
        {"working", -1},
        {"busyPid", 12},
        {"olderThanServer", true},
        {"newerThanServer", 1}},
       false,
       [](auto& s) {
         // working stays 4, as -1 is refused and not taken as 0. newerThanServer becomes false,
         // because 1 is not a boolean.
         s.busy_pid = 12;
         s.detail.reset();
         s.newer_than_server = false;
       }},
      {"a computer that is not an object of two texts clears it",
       {{"event", "state"}, {"computer", 5}, {"working", 0}},
       false,
       [](auto& s) {
         // A computer of the wrong shape clears the field, unlike a missing key, which leaves it
         // alone in an event.
         s.computer.reset();
         s.working = 0;
         s.detail.reset();
         s.busy_pid.reset();
         s.older_than_server = s.newer_than_server = false;
       }},
      {"a hello without talk sets talk to 0",
       {{"event", "hello"}, {"computer", {{"id", "m2"}, {"name", "Lap"}}}},
       false,
       [](auto& s) {
         // Only a hello does this: the state events above also lack talk and keep the 2.
         s.talk = 0;
         s.computer = prefs::Computer{"m2", "Lap"};
         s.detail.reset();
         s.busy_pid.reset();
         s.older_than_server = s.newer_than_server = false;
       }},
      {"a whole state clears the computer and talk it lacks",
       {{"state", "running"},
        {"working", 4},
        {"olderThanServer", true},
        {"newerThanServer", true},
        {"busyPid", 99},
        {"detail", "Busy."}},
       true,
       [](auto& s) {
         // The event repeats the other values of full() except version and build, which are kept
         // even though a whole state lacks them.
         s.computer.reset();
         s.talk = 0;
       }},
      {"a whole state takes its talk",
       {{"talk", 9}},
       true,
       [](auto& s) {
         s.talk = 9;
         s.computer.reset();
         s.detail.reset();
         s.busy_pid.reset();
         s.older_than_server = s.newer_than_server = false;
       }},
  };
  for (auto& c : cases) {
    auto got = full(), want = full();
    helper::apply(got, c.event, c.whole);
    c.expect(want);
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Apply, TalkCountsInEqualityThoughItIsNeverWritten) {
  auto before = full(), after = full();
  // The hello has no talk, so it drops from 2 to 0. The same clearing is done by hand on the other
  // state, which leaves talk as the only difference.
  helper::apply(after, {{"event", "hello"}, {"state", "running"}}, false);
  before.detail.reset();
  before.busy_pid.reset();
  before.older_than_server = before.newer_than_server = false;
  EXPECT_NE(after, before);
  EXPECT_EQ(helper::to_json(after), helper::to_json(before));
}

TEST(StateJson, KeysInTheRecordsOrderForPagesAndInByteOrderAsAValue) {
  auto s = full();
  // The raw text needs the delimiter j, because the build ends in a parenthesis and a quote, which
  // would close a plain one.
  EXPECT_EQ(helper::to_ordered_json(s).dump(),
            R"j({"state":"running","version":"2.0.0","build":"2.0.0 (2026-11-02, abcdef1)",)j"
            R"("computer":{"id":"m1","name":"Desk"},"working":4,"olderThanServer":true,)"
            R"("newerThanServer":true,"busyPid":99,"detail":"Busy."})");
  // Here the keys are sorted, so "build" comes before "busyPid", and unset fields are written as
  // null, not left out.
  EXPECT_EQ(helper::to_json(helper::HelperState::empty("starting")).dump(),
            R"({"build":null,"busyPid":null,"computer":null,"detail":null,"newerThanServer":false,)"
            R"("olderThanServer":false,"state":"starting","version":null,"working":0})");
}

}  // namespace
