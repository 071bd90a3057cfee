// Reading a call's arguments: what each body receives, and the answer of
// every kind of failing argument, through the dispatcher as a page call.
#include <gtest/gtest.h>

#include "support.h"

namespace orgs_test {
// Stands in for a record that belongs to a body's own module, read through the JSON functions
// found in that module's namespace.
struct Org {
  std::string id, name;
};
// The generated reader looks up both fields with `at`, so an entry without `name` throws instead
// of leaving it empty. The failing say_orgs row rests on that. The macro has to stay in the
// namespace of Org for the lookup to find it.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Org, id, name)
}  // namespace orgs_test

namespace {

using desktop_main::Caller;
using desktop_main::Channel;
using desktop_main::Rect;
using dispatch_test::json;

// Uses the page's own keys. JSON numbers compare by value whether whole or floating, so a width
// sent as 1e3 equals the 1000 in the expected answer.
json rect(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}
// Turns none into JSON null, so an absent key and an explicit null look the same in an answer.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Each body answers with what it received.
base::Result<json> kept_select(const Caller&, app::App&, std::uint32_t id, const std::string& op,
                               std::uint16_t col, std::uint16_t row, bool right) {
  // The elements are pairs that start with a string, so this list becomes a JSON object. The
  // return type also takes a base::Result body through the wrapper, where most bodies here return
  // a plain value.
  return json{{"id", id}, {"op", op}, {"col", col}, {"row", row}, {"right", right}};
}
json term_resize(const Caller&, app::App&, std::uint16_t cols, std::uint16_t rows) {
  // Plain numbers in the braces make a JSON array in parameter order, so swapped arguments would
  // show: 80 and 65535 answer [80,65535].
  return {cols, rows};
}
json kept_scroll(const Caller&, app::App&, std::uint32_t id, std::int32_t delta) {
  return {id, delta};
}
json caffeine_on(const Caller&, app::App&, std::optional<std::uint32_t> minutes) {
  return opt(minutes);
}
json drawer_set(const Caller&, app::App&, std::optional<bool> open, std::optional<bool> full) {
  return {opt(open), opt(full)};
}
// Uses the two channels differently, a message on `frames` and a close on `msgs`, so that the test
// can tell from the recorded ids whether they were swapped.
std::string kept_attach(const Caller&, app::App&, std::uint32_t, Channel frames, Channel msgs) {
  frames.send("hello");
  msgs.close();
  return "attached";
}
json card_term_show(const Caller&, app::App&, std::string card, Rect area, Rect clip,
                    std::optional<std::vector<Rect>> holes) {
  // Stays null when there are no holes, while an empty list would answer [], which keeps the two
  // apart.
  json h = nullptr;
  if (holes) {
    h = json::array();
    for (const auto& r : *holes) h.push_back(rect(r));
  }
  return {card, rect(area), rect(clip), h};
}
json tick_ombrels(const Caller&, app::App&, std::vector<std::string> origins) {
  return origins;
}
json self_test_doc_view(const Caller&, app::App&, std::string action,
                        std::optional<std::string> tag, std::optional<json> message,
                        std::optional<std::uint64_t> ms, std::optional<std::int32_t> pid) {
  // `message` does not go through `opt`, because a JSON null held in the optional would then look
  // like none. Answering "none" shows that a null message reaches the body as an empty optional.
  return {action, opt(tag), message ? *message : json("none"), opt(ms), opt(pid)};
}
json kept_workspace_write(const Caller&, app::App&, json layout, std::uint64_t version,
                          bool waiting) {
  // `layout` is a required argument of any JSON, so null is a value to echo here, whereas leaving
  // the key out fails before the body runs.
  return {layout, version, waiting};
}
json say_orgs(const Caller&, app::App&, std::vector<orgs_test::Org> orgs) {
  // The count is enough, since an entry that cannot be read as an Org fails the call before the
  // body is reached.
  return orgs.size();
}
// Takes no app state, as its table entry says, and covers an optional result: id 0 answers null
// and 9 answers 9.
std::optional<std::uint64_t> api_fetch_cancel(const Caller&, std::uint64_t id) {
  if (id == 0) return std::nullopt;
  return id;
}
// Bound as "kept_remote"; the binding goes by the string given to `bind`, not by the function's
// name.
bool kept_remote_sync(const Caller&) {
  return true;
}

// Binds the commands that the tests below call. A row that names a command left out here makes
// `invoke` return false, which ends the test at its ASSERT_TRUE.
desktop_main::Bodies arg_bodies() {
  desktop_main::Bodies b;
  b.bind<"kept_select", &kept_select>();
  b.bind<"term_resize", &term_resize>();
  b.bind<"kept_scroll", &kept_scroll>();
  b.bind<"caffeine_on", &caffeine_on>();
  b.bind<"drawer_set", &drawer_set>();
  b.bind<"kept_attach", &kept_attach>();
  b.bind<"card_term_show", &card_term_show>();
  b.bind<"tick_ombrels", &tick_ombrels>();
  b.bind<"self_test_doc_view", &self_test_doc_view>();
  b.bind<"kept_workspace_write", &kept_workspace_write>();
  b.bind<"say_orgs", &say_orgs>();
  b.bind<"api_fetch_cancel", &api_fetch_cancel>();
  b.bind<"kept_remote", &kept_remote_sync>();
  return b;
}

// Runs the task before `spawn` returns, so async commands have answered by the time `invoke` does.
// The tests read the answer straight after `invoke` without waiting, and would fail with an
// executor that queues.
struct Inline : desktop_main::Executor {
  void spawn(std::move_only_function<void()> task) override { task(); }
};

// Compared as text and not parsed; it is not valid JSON, so it cannot clash with a real payload.
const std::string kBytes = "(bytes)";

// One page call and its expected outcome, where `answer` is the body's value when `ok` is true and
// the error text otherwise.
struct Case {
  const char* command;
  std::string payload;  // JSON text, or kBytes for a raw-bytes payload
  bool ok;
  // A braced list here becomes an array, such as {80, 65535}, unless all its elements are pairs
  // starting with a string, which make an object. A list of one object therefore needs an extra
  // pair of braces, as in the holes row.
  json answer;
};

// Sends each row through the dispatcher as a call of its own and compares the recorded answer, so
// the error texts are checked letter for letter as the page would get them.
TEST(Args, EachBodyGetsItsTypedArgumentsOrTheCallFails) {
  const json rect_1234 = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  // Two members without the enclosing braces, to be pasted into a larger object. Both rectangles
  // hold the same numbers, so these rows would not notice `area` and `clip` being swapped.
  const std::string area =
      R"("area":{"x":1,"y":2,"width":3,"height":4},"clip":{"x":1,"y":2,"width":3,"height":4})";
  // Leaves the object open on purpose: a row closes it with "}" at once, or adds `holes` first.
  const std::string card = R"({"card":"c",)" + area;
  // Builds the full text around a reason. For key `id` and command `kept_scroll` it begins
  // "invalid args `id` for command `kept_scroll`: ".
  const auto invalid = [](std::string key, std::string command, std::string reason) {
    return json("invalid args `" + key + "` for command `" + command + "`: " + reason);
  };
  // The tail shared by wrong-type and out-of-range answers; the part before it differs, "invalid
  // type" for "1" and "invalid value" for -1.
  const auto whole = [](std::string range) { return "expected a whole number from " + range; };
  const std::string u32 = "0 to 4294967295", u16 = "0 to 65535", i32 = "-2147483648 to 2147483647";
  // Begins with the backquote that closes the quoted value, so rows put the bad value directly
  // before it. A string in the wrong form gets this text without the `invalid` wrapping, while a
  // non-string such as 7 gets the usual wrapped type error.
  const std::string channel_form = "`, expected a string in the `__CHANNEL__:ID` format";

  // The rows fix these rules. Keys the command does not name, such as `extra`, are ignored. A JSON
  // payload that is no object, such as [1,2], counts as having the key missing. Whole numbers
  // refuse 3.0 as well as 1.5. The ends of a range pass and the next number fails: 4294967295 is a
  // valid id and 4294967296 is not. Null means none for an optional argument, is a type error for
  // a required number, and is an ordinary value for `layout`.
  const Case cases[] = {
      {"kept_select",
       R"({"id":1,"op":"word","col":2,"row":3,"right":true,"extra":0})",
       true,
       {{"id", 1}, {"op", "word"}, {"col", 2}, {"row", 3}, {"right", true}}},
      {"kept_select", R"({"id":1,"op":"word","col":2,"row":3})", false,
       invalid("right", "kept_select", "command kept_select missing required key right")},
      // Only the first failing argument is named.
      {"kept_select", R"({"id":1,"op":"word","row":3,"right":"yes"})", false,
       invalid("col", "kept_select", "command kept_select missing required key col")},
      {"kept_select", R"({"id":1,"op":5,"col":2,"row":3,"right":true})", false,
       invalid("op", "kept_select", "invalid type: integer `5`, expected a string")},
      {"kept_select", R"({"id":1,"op":"w","col":2,"row":3,"right":1})", false,
       invalid("right", "kept_select", "invalid type: integer `1`, expected a boolean")},
      {"kept_select", kBytes, false,
       invalid("id", "kept_select",
               "command kept_select expected a value for key id but the IPC call used a bytes "
               "payload")},
      {"kept_scroll", "[1,2]", false,
       invalid("id", "kept_scroll", "command kept_scroll missing required key id")},
      {"term_resize", R"({"cols":80,"rows":70000})", false,
       invalid("rows", "term_resize", "invalid value: integer `70000`, " + whole(u16))},
      {"term_resize", R"({"cols":80,"rows":65535})", true, {80, 65535}},
      {"kept_scroll", R"({"id":1,"delta":-3})", true, {1, -3}},
      {"kept_scroll",
       R"({"id":4294967295,"delta":-2147483648})",
       true,
       {4294967295u, -2147483648ll}},
      {"kept_scroll", R"({"id":-1,"delta":3})", false,
       invalid("id", "kept_scroll", "invalid value: integer `-1`, " + whole(u32))},
      {"kept_scroll", R"({"id":4294967296,"delta":3})", false,
       invalid("id", "kept_scroll", "invalid value: integer `4294967296`, " + whole(u32))},
      {"kept_scroll", R"({"id":1,"delta":2147483648})", false,
       invalid("delta", "kept_scroll", "invalid value: integer `2147483648`, " + whole(i32))},
      {"kept_scroll", R"({"id":1,"delta":-2147483649})", false,
       invalid("delta", "kept_scroll", "invalid value: integer `-2147483649`, " + whole(i32))},
      {"kept_scroll", R"({"id":"1","delta":3})", false,
       invalid("id", "kept_scroll", "invalid type: string \"1\", " + whole(u32))},
      {"kept_scroll", R"({"id":null,"delta":3})", false,
       invalid("id", "kept_scroll", "invalid type: null, " + whole(u32))},
      {"kept_scroll", R"({"id":[1],"delta":3})", false,
       invalid("id", "kept_scroll", "invalid type: sequence, " + whole(u32))},
      {"kept_scroll", R"({"id":{},"delta":3})", false,
       invalid("id", "kept_scroll", "invalid type: map, " + whole(u32))},
      {"kept_scroll", R"({"id":true,"delta":3})", false,
       invalid("id", "kept_scroll", "invalid type: boolean `true`, " + whole(u32))},
      {"caffeine_on", "{}", true, nullptr},
      {"caffeine_on", R"({"minutes":null})", true, nullptr},
      {"caffeine_on", R"({"minutes":30})", true, 30},
      {"caffeine_on", R"({"minutes":1.5})", false,
       invalid("minutes", "caffeine_on", "invalid type: floating point `1.5`, " + whole(u32))},
      {"caffeine_on", R"({"minutes":3.0})", false,
       invalid("minutes", "caffeine_on", "invalid type: floating point `3.0`, " + whole(u32))},
      {"drawer_set", "{}", true, {nullptr, nullptr}},
      {"drawer_set", R"({"full":false})", true, {nullptr, false}},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:7","msgs":"__CHANNEL__:4294967295"})", true,
       "attached"},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:x","msgs":"__CHANNEL__:8"})", false,
       "invalid channel value `__CHANNEL__:x" + channel_form},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:7","msgs":"7"})", false,
       "invalid channel value `7" + channel_form},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:","msgs":"__CHANNEL__:8"})", false,
       "invalid channel value `__CHANNEL__:" + channel_form},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:4294967296","msgs":"__CHANNEL__:8"})", false,
       "invalid channel value `__CHANNEL__:4294967296" + channel_form},
      {"kept_attach", R"({"id":1,"frames":7,"msgs":"__CHANNEL__:8"})", false,
       invalid("frames", "kept_attach", "invalid type: integer `7`, expected a string")},
      {"kept_attach", R"({"id":1,"frames":"__CHANNEL__:7"})", false,
       invalid("msgs", "kept_attach", "command kept_attach missing required key msgs")},
      {"card_term_show", card + "}", true, {"c", rect_1234, rect_1234, nullptr}},
      {"card_term_show", card + R"(,"holes":null})", true, {"c", rect_1234, rect_1234, nullptr}},
      {"card_term_show",
       card + R"(,"holes":[{"x":0.5,"y":0,"width":1e3,"height":-1}]})",
       true,
       {"c", rect_1234, rect_1234, {{{"x", 0.5}, {"y", 0}, {"width", 1000}, {"height", -1}}}}},
      {"card_term_show", card + R"(,"holes":[1]})", false,
       invalid("holes", "card_term_show",
               "item 0 of the list: invalid type: integer `1`, expected a rectangle {x, y, width, "
               "height}")},
      {"card_term_show", R"({"card":"c","area":{"x":1,"y":2,"height":4}})", false,
       invalid("area", "card_term_show", "missing field `width`")},
      {"card_term_show", R"({"card":"c","area":{"x":"1","y":2,"width":3,"height":4}})", false,
       invalid("area", "card_term_show", "invalid type: string \"1\", expected a number for `x`")},
      {"card_term_show", R"({"card":"c","area":[]})", false,
       invalid("area", "card_term_show",
               "invalid type: sequence, expected a rectangle {x, y, width, height}")},
      {"tick_ombrels", R"({"origins":["https://a.example"]})", true, {"https://a.example"}},
      {"tick_ombrels", R"({"origins":["a",2]})", false,
       invalid("origins", "tick_ombrels",
               "item 1 of the list: invalid type: integer `2`, expected a string")},
      {"tick_ombrels", R"({"origins":"a"})", false,
       invalid("origins", "tick_ombrels", "invalid type: string \"a\", expected a list")},
      {"self_test_doc_view",
       R"({"action":"look"})",
       true,
       {"look", nullptr, "none", nullptr, nullptr}},
      {"self_test_doc_view",
       R"({"action":"look","tag":"t","message":[1],"ms":18446744073709551615,"pid":-4})",
       true,
       {"look", "t", {1}, 18446744073709551615ull, -4}},
      {"self_test_doc_view",
       R"({"action":"look","message":null})",
       true,
       {"look", nullptr, "none", nullptr, nullptr}},
      {"kept_workspace_write",
       R"({"layout":null,"version":0,"waiting":false})",
       true,
       {nullptr, 0, false}},
      {"kept_workspace_write", R"({"version":0,"waiting":false})", false,
       invalid("layout", "kept_workspace_write",
               "command kept_workspace_write missing required key layout")},
      {"kept_workspace_write", R"({"layout":{},"version":-1,"waiting":false})", false,
       invalid(
           "version", "kept_workspace_write",
           "invalid value: integer `-1`, expected a whole number from 0 to 18446744073709551615")},
      {"say_orgs", R"({"orgs":[{"id":"a","name":"A"}]})", true, 1},
      {"say_orgs", R"({"orgs":[{"id":"a"}]})", false,
       invalid("orgs", "say_orgs", "item 0 of the list: key 'name' not found")},
      {"say_orgs", R"({"orgs":{}})", false,
       invalid("orgs", "say_orgs", "invalid type: map, expected a list")},
      // A command without arguments runs whatever the payload is.
      {"kept_remote", kBytes, true, true},
      {"api_fetch_cancel", R"({"id":9})", true, 9},
      {"api_fetch_cancel", R"({"id":0})", true, nullptr},
  };
  // Declared before the dispatcher, which keeps a reference to it; the bodies are copied, so
  // passing a temporary is fine.
  Inline runtime;
  desktop_main::Dispatcher d(arg_bodies(), runtime);
  // The bodies ignore the record, but it must be non-null or the commands that read it would fail
  // before their arguments are looked at.
  auto state = std::make_shared<app::App>();
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    // Shared with the call because the Reply gives up and destroys the call once it has answered,
    // while the checks below come after that.
    auto answers = std::make_shared<dispatch_test::Answers>();
    // Left empty for the raw-bytes rows, which is how the fake call is told that it has no JSON
    // arguments.
    std::optional<json> payload;
    if (c.payload != kBytes) payload = json::parse(c.payload);
    auto call = std::make_unique<dispatch_test::FakeCall>(c.command, payload, state, answers);
    // Taken before the call is moved into `invoke`, after which `call` is null.
    auto channels = call->channels_;
    // True means that the command was found and has a body, not that it succeeded, so rows with
    // failing arguments expect it too.
    ASSERT_TRUE(d.invoke(std::move(call)));
    // Stops the test on no answer or a second one, as the value compared below would then mean
    // little.
    ASSERT_EQ(answers->count, 1);
    EXPECT_EQ(answers->ok, c.ok);
    EXPECT_EQ(answers->value, c.answer);
    // Rows that fail are left out, since their body never runs and sends nothing.
    if (std::string(c.command) == "kept_attach" && c.ok) {
      std::lock_guard lock(channels->mu);
      // The greeting on channel 7 must come before the close of the other, which is recorded as
      // "end". The second id is the largest 32-bit number, so it also shows that ids are not
      // narrowed on the way.
      EXPECT_EQ(channels->sent,
                (std::vector<std::pair<std::uint32_t, json>>{{7, "hello"}, {4294967295u, "end"}}));
    }
  }
}

// A command that reads the app state record answers the framework's text
// while none is managed, before any argument is read; one that does not read
// it runs all the same.
TEST(Args, TheAppStateRecordIsReadFirstAndOnlyWhereTheCommandNeedsIt) {
  Inline runtime;
  desktop_main::Dispatcher d(arg_bodies(), runtime);
  // One sync and one async command, so both ways of starting a wrapper are covered.
  for (const char* command : {"term_resize", "tick_ombrels"}) {
    auto answers = std::make_shared<dispatch_test::Answers>();
    // The payload 1 has none of the named arguments and would fail on its own, so getting the
    // state text instead proves that the record is read first. The null is the missing state
    // record.
    ASSERT_TRUE(
        d.invoke(std::make_unique<dispatch_test::FakeCall>(command, json(1), nullptr, answers)));
    EXPECT_FALSE(answers->ok);
    EXPECT_EQ(answers->value, "state not managed for field `app` on command `" +
                                  std::string(command) +
                                  "`. You must call `.manage()` before using this command");
  }
  auto answers = std::make_shared<dispatch_test::Answers>();
  // The same null record, but with a valid argument and a command marked as not reading the state,
  // so the body runs and echoes the 3.
  ASSERT_TRUE(d.invoke(std::make_unique<dispatch_test::FakeCall>(
      "api_fetch_cancel", json{{"id", 3}}, nullptr, answers)));
  EXPECT_TRUE(answers->ok);
  EXPECT_EQ(answers->value, 3);
}

}  // namespace
