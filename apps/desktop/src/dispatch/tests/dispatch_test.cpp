// Where each kind of command runs and that every call it takes is answered
// exactly once: when the body succeeds, fails, throws, answers later from
// another thread, or its task is dropped unrun; also under many calls at once.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support.h"

namespace {

using desktop_main::Caller;
using desktop_main::Reply;
using dispatch_test::Answers;
using dispatch_test::FakeCall;
using dispatch_test::json;

// Raised on entry to kept_write, kept_open and kept_close, so it also counts a body that then
// fails or throws. It is atomic because pool workers and the tests' page threads enter bodies at
// the same time. No test resets it, so a test that reads it must compare with a value taken
// beforehand.
std::atomic<int> g_body_runs{0};

// Sync: "fail" fails, "throw" throws, anything else is written.
base::Status kept_write(const Caller&, app::App& app, std::uint32_t id, const std::string& data) {
  g_body_runs++;
  if (data == "fail") return base::fail("That terminal is not attached.");
  if (data == "throw") throw std::runtime_error("the keeper went away");
  // An int is not a std::exception and carries no message, so the answer expected for it ends in a
  // fixed phrase instead.
  if (data == "int") throw 7;
  // The id must equal the record's serial: with record(3), id 3 passes and id 4 is refused. The
  // special words in data are looked at first, so they act whatever the id is.
  if (id != static_cast<std::uint32_t>(app.serial))
    return base::fail("That terminal is not this page's.");
  return {};
}

// Async, answering when the body returns.
base::Result<std::uint32_t> kept_open(const Caller&, app::App&, std::uint16_t cols,
                                      std::uint16_t rows) {
  g_body_runs++;
  // Tested before rows, so a call with both at 0 throws rather than fails.
  if (cols == 0) throw std::logic_error("no columns");
  if (rows == 0) return base::fail("That is no size for a terminal.");
  // Widening cols first makes the product unsigned 32-bit. 65535 by 65535 is 4294836225, which
  // fits there but would overflow the int that two 16-bit values are promoted to.
  return static_cast<std::uint32_t>(cols) * rows;
}

// Async, answering later through its Reply from a thread of its own; id 0
// lets go of the reply without answering.
void kept_close(const Caller&, app::App&, std::uint32_t id, Reply reply) {
  g_body_runs++;
  // The reply moves into the thread, so the body returns with no answer given yet. The thread is
  // detached and cannot be joined, so a test has to wait for the answer itself, through a Counter.
  std::thread([id, reply = std::move(reply)]() mutable {
    if (id == 0) return;
    // An even id answers true and an odd one false, so 6 gives true.
    reply.resolve(id % 2 == 0);
  }).detach();
}

// Sync without the app state record; answers which web view called.
std::string kept_remote(const Caller& caller) {
  return caller.webview + " " + caller.window;
}

// Sync, answering JSON text whose keys are not in sorted order.
base::Result<base::JsonText> screen_state(const Caller&, app::App&) {
  // A plain json object would sort these keys to address, adding, screen, so the order in the
  // answer shows whether the text was parsed and written again on the way.
  return base::JsonText({{"screen", "where"}, {"address", nullptr}, {"adding", true}});
}

// This only pairs names with functions. Whether a command is sync or async is a field of the
// command table, where kept_write is sync and kept_open and kept_close are async.
desktop_main::Bodies bodies() {
  desktop_main::Bodies b;
  b.bind<"kept_write", &kept_write>();
  b.bind<"kept_open", &kept_open>();
  b.bind<"kept_close", &kept_close>();
  b.bind<"kept_remote", &kept_remote>();
  b.bind<"screen_state", &screen_state>();
  return b;
}

// The serial is the id that kept_write accepts, and the number that the CheckThen steps write
// down.
std::shared_ptr<app::App> record(int serial) {
  auto a = std::make_shared<app::App>();
  a->serial = serial;
  return a;
}

// The answers are shared with the FakeCall, so a test can still read them once the call itself has
// been given away and destroyed.
struct Result {
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  bool taken = false;
};

// Ownership of the call passes to the dispatcher, so what happened to it can only be seen through
// the returned answers. For an async command they may still be empty on return.
Result call(const desktop_main::Dispatcher& d, std::string command, json payload,
            std::shared_ptr<app::App> app) {
  Result r;
  r.taken = d.invoke(std::make_unique<FakeCall>(std::move(command), std::move(payload),
                                                std::move(app), r.answers));
  return r;
}

TEST(Dispatch, ASyncCommandIsAnsweredBeforeTheDispatchCallReturnsOnItsThread) {
  // Held only stores tasks, so an answer that is there right after the call cannot have come from
  // one. The check at the end of the test confirms that nothing was queued.
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(bodies(), runtime);
  struct Case {
    json payload;
    bool ok;
    json answer;
  } cases[] = {
      {{{"id", 3}, {"data", "ls\r"}}, true, nullptr},
      {{{"id", 4}, {"data", "ls\r"}}, false, "That terminal is not this page's."},
      {{{"id", 3}, {"data", "fail"}}, false, "That terminal is not attached."},
      {{{"id", 3}, {"data", "throw"}},
       false,
       "The command kept_write failed inside the app: the keeper went away"},
      {{{"id", 3}, {"data", "int"}},
       false,
       "The command kept_write failed inside the app: an error of no known kind"},
  };
  for (const auto& c : cases) {
    auto r = call(d, "kept_write", c.payload, record(3));
    ASSERT_TRUE(r.taken);
    // This has to stop the test on failure, since the fields below mean nothing if no answer came.
    ASSERT_EQ(r.answers->count, 1) << c.payload;
    EXPECT_EQ(r.answers->ok, c.ok);
    EXPECT_EQ(r.answers->value, c.answer);
    EXPECT_EQ(r.answers->thread, std::this_thread::get_id());
  }
  // kept_remote takes no app parameter, so it must be answered even though the record is null.
  auto r = call(d, "kept_remote", json::object(), nullptr);
  EXPECT_EQ(r.answers->value, "main main");
  EXPECT_TRUE(runtime.tasks.empty());
}

TEST(Dispatch, ABodysJsonTextIsTheAnswerAsWritten) {
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(bodies(), runtime);
  auto r = call(d, "screen_state", json::object(), record(1));
  ASSERT_TRUE(r.taken);
  // FakeCall raises the count only in answer(), so 1 here also shows that answer_text passed the
  // text on to it once.
  ASSERT_EQ(r.answers->count, 1);
  EXPECT_TRUE(r.answers->ok);
  // Compared as raw text because a parsed value would no longer show the order of the keys.
  EXPECT_EQ(r.answers->text, R"({"screen":"where","address":null,"adding":true})");
}

TEST(Dispatch, AnAsyncCommandReturnsAtOnceAndAnswersFromItsTask) {
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(bodies(), runtime);
  // Other tests enter the same bodies, so only the difference from this value counts.
  int before = g_body_runs;
  auto opened = call(d, "kept_open", {{"cols", 80}, {"rows", 24}}, record(1));
  auto refused = call(d, "kept_open", {{"cols", 80}, {"rows", 0}}, record(1));
  auto thrown = call(d, "kept_open", {{"cols", 0}, {"rows", 24}}, record(1));
  // Without rows the arguments cannot be read, yet this call too is taken and queued. Its error
  // arrives from the task like the other answers, which is why four tasks are expected below.
  auto unread = call(d, "kept_open", {{"cols", 80}}, record(1));
  for (const auto* r : {&opened, &refused, &thrown, &unread}) {
    EXPECT_TRUE(r->taken);
    EXPECT_EQ(r->answers->count, 0);  // nothing runs inside the dispatch call
  }
  EXPECT_EQ(g_body_runs, before);
  ASSERT_EQ(runtime.tasks.size(), 4u);
  std::jthread worker([&] {
    for (auto& t : runtime.tasks) t();
  });
  // The answers' value, ok and thread are plain fields, so they may be read only after the worker
  // has finished writing them.
  worker.join();
  EXPECT_EQ(opened.answers->value, 1920);
  EXPECT_NE(opened.answers->thread, std::this_thread::get_id());
  EXPECT_EQ(refused.answers->value, "That is no size for a terminal.");
  EXPECT_EQ(thrown.answers->value, "The command kept_open failed inside the app: no columns");
  EXPECT_FALSE(thrown.answers->ok);
  EXPECT_EQ(
      unread.answers->value,
      "invalid args `rows` for command `kept_open`: command kept_open missing required key rows");
  EXPECT_EQ(g_body_runs, before + 3);  // the call without rows never reached its body
  for (const auto* r : {&opened, &refused, &thrown, &unread}) EXPECT_EQ(r->answers->count, 1);
}

TEST(Dispatch, ATaskDroppedUnrunOrAReplyLetGoStillAnswersOnce) {
  // Made outside the block, so that it outlives the run-time whose end produces the answer.
  auto dropped = std::make_shared<Answers>();
  {
    dispatch_test::Held runtime;
    desktop_main::Dispatcher d(bodies(), runtime);
    ASSERT_TRUE(d.invoke(std::make_unique<FakeCall>("kept_open", json{{"cols", 1}, {"rows", 1}},
                                                    record(1), dropped)));
    EXPECT_EQ(dropped->count, 0);
  }  // the run-time goes away with its task unrun
  EXPECT_EQ(dropped->count, 1);
  EXPECT_FALSE(dropped->ok);
  EXPECT_EQ(dropped->value, "The command kept_open ended without an answer.");

  // Real threads are needed from here on, because Held would not run kept_close by itself.
  dispatch_test::Pool runtime(2);
  desktop_main::Dispatcher d(bodies(), runtime);
  auto done = std::make_shared<dispatch_test::Counter>();
  auto answered = std::make_shared<Answers>(), let_go = std::make_shared<Answers>();
  for (auto [id, answers] : {std::pair{6u, answered}, {0u, let_go}}) {
    auto c = std::make_unique<FakeCall>("kept_close", json{{"id", id}}, record(1), answers);
    // The hook must be set before the call is moved away. It holds its own share of the counter,
    // so a detached thread can still use it after the test has returned.
    c->on_answer_ = [done] { done->add(); };
    ASSERT_TRUE(d.invoke(std::move(c)));
  }
  // FakeCall runs the hook last, after the fields and the count are written, so both answers are
  // complete here. A missing answer would make this wait forever.
  done->wait(2);
  EXPECT_EQ(answered->value, true);
  EXPECT_NE(answered->thread, std::this_thread::get_id());
  EXPECT_EQ(let_go->value, "The command kept_close ended without an answer.");
  // The sum alone could hide two answers to one call and none to the other. The values checked
  // above show that each got at least one, so 2 means one each.
  EXPECT_EQ(answered->count + let_go->count, 2);
}

// Many calls in flight from several pages at once, sync and async, each kind
// of outcome among them: every call gets one answer, and the right one.
TEST(Dispatch, EveryCallIsAnsweredExactlyOnceUnderConcurrentCalls) {
  // That is 6000 calls in all. The six cases below take turns by i % 6, so each page sends 250 of
  // each.
  constexpr int kPages = 4, kCallsPerPage = 1500;
  dispatch_test::Pool runtime(4);
  desktop_main::Dispatcher d(bodies(), runtime);
  auto state = record(3);
  struct Sent {
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    bool ok;
    json answer;
  };
  // Each page thread appends only to its own inner vector, so no lock is needed. The outer one is
  // sized beforehand and does not move while they run.
  std::vector<std::vector<Sent>> sent(kPages);
  auto answered = std::make_shared<dispatch_test::Counter>();
  std::vector<std::jthread> pages;
  // p is captured by value because the loop goes on changing it while the threads start.
  for (int p = 0; p < kPages; ++p)
    pages.emplace_back([&, p] {
      for (int i = 0; i < kCallsPerPage; ++i) {
        Sent s;
        std::unique_ptr<FakeCall> c;
        switch (i % 6) {
          case 0:
            c = std::make_unique<FakeCall>("kept_write", json{{"id", 3}, {"data", "x"}}, state,
                                           s.answers);
            s.ok = true, s.answer = nullptr;
            break;
          case 1:
            c = std::make_unique<FakeCall>("kept_write", json{{"id", 3}, {"data", "throw"}}, state,
                                           s.answers);
            s.ok = false,
            s.answer = "The command kept_write failed inside the app: the keeper went away";
            break;
          case 2:
            // Adding 1 keeps cols from being 0, which would throw. For i = 2 this sends 3 by 2 and
            // expects 6; for i = 98 it sends 99 by 2 and expects 198.
            c = std::make_unique<FakeCall>("kept_open", json{{"cols", i % 100 + 1}, {"rows", 2}},
                                           state, s.answers);
            s.ok = true, s.answer = (i % 100 + 1) * 2;
            break;
          case 3:
            c = std::make_unique<FakeCall>("kept_open", json{{"cols", 0}, {"rows", 2}}, state,
                                           s.answers);
            s.ok = false, s.answer = "The command kept_open failed inside the app: no columns";
            break;
          case 4:
            // Here i is 4, 10, 16 and so on, so it is not the 0 that lets go of the reply, and it
            // is even, so the expected answer is true.
            c = std::make_unique<FakeCall>("kept_close", json{{"id", i}}, state, s.answers);
            s.ok = true, s.answer = i % 2 == 0;
            break;
          default:
            c = std::make_unique<FakeCall>("kept_close", json{{"id", 0}}, state, s.answers);
            s.ok = false, s.answer = "The command kept_close ended without an answer.";
        }
        c->on_answer_ = [answered] { answered->add(); };
        EXPECT_TRUE(d.invoke(std::move(c)));
        sent[p].push_back(std::move(s));
      }
    });
  // Destroying the jthreads joins them, so all calls are sent and the vectors no longer change.
  // Answers may still be on their way from the pool and the detached threads, hence the wait that
  // follows.
  pages.clear();
  answered->wait(kPages * kCallsPerPage);
  for (const auto& page : sent)
    for (const auto& s : page) {
      ASSERT_EQ(s.answers->count, 1);
      EXPECT_EQ(s.answers->ok, s.ok);
      EXPECT_EQ(s.answers->value, s.answer);
    }
}

// The wrappers that run a page check before their body.
base::Status from_screens(const Caller& caller, app::App&) {
  // Both the web view and the address must match. The slash after localhost is part of the prefix,
  // so a longer host name that merely begins with localhost does not pass.
  if (caller.webview != "main" || !caller.url.starts_with("app://localhost/"))
    return base::fail("Only the app's own screens may ask this.");
  return {};
}
// This check takes no app record while the other two do, so check_then is tried with both shapes.
// It looks at the web view only, not at the address.
base::Status from_term_page(const Caller& caller) {
  if (caller.webview != "card-term")
    return base::fail("Only the card terminal's own page may ask this.");
  return {};
}
// A check may also produce a value instead of a bare Status. The step bound to it below takes only
// the app record, so the address returned here does not show up in the answer.
base::Result<std::string> page_origin(const Caller& caller, app::App&) {
  if (caller.url.starts_with("app:")) return base::fail("Not from Ombrel's window.");
  return caller.url;
}
// Needs no lock, because the commands that write it are sync and run on the test's own thread.
std::vector<int> g_switched;
void after_overlay(app::App& app) {
  g_switched.push_back(app.serial);
}
std::vector<std::string> take_to_remember(app::App&) {
  return {"a.example", "b.example"};
}

TEST(CheckThen, TheCheckRefusesOrTheStepRuns) {
  desktop_main::Bodies b;
  b.bind<"close_screen", &desktop_main::check_then<&from_screens, &after_overlay>>();
  // The minus sign tells this step from after_overlay: with serial 5 this one leaves -5 and the
  // other leaves 5.
  b.bind<"term_step_in", &desktop_main::check_then<&from_term_page, [](app::App& a) {
           g_switched.push_back(-a.serial);
         }>>();
  b.bind<"take_to_remember", &desktop_main::check_then<&page_origin, &take_to_remember>>();
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(b, runtime);
  // switched lists what the steps should have recorded. It is empty for a refusal, which proves
  // that the step did not run, and for take_to_remember, whose step records nothing and shows
  // itself by its answer.
  struct Case {
    const char* command;
    Caller caller;
    bool ok;
    json answer;
    std::vector<int> switched;
  } cases[] = {
      {"close_screen", {"main", "main", "app://localhost/index.html"}, true, nullptr, {5}},
      {"close_screen",
       {"main", "main", "https://a.example/"},
       false,
       "Only the app's own screens may ask this.",
       {}},
      {"close_screen",
       {"main", "update", "app://localhost/index.html"},
       false,
       "Only the app's own screens may ask this.",
       {}},
      {"term_step_in", {"main", "card-term", "app://localhost/term.html"}, true, nullptr, {-5}},
      {"term_step_in",
       {"main", "drawer-term", "app://localhost/term.html"},
       false,
       "Only the card terminal's own page may ask this.",
       {}},
      {"take_to_remember",
       {"door", "door", "https://account.example/"},
       true,
       {"a.example", "b.example"},
       {}},
      {"take_to_remember",
       {"main", "main", "app://localhost/"},
       false,
       "Not from Ombrel's window.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.caller.webview + " " + c.caller.url);
    g_switched.clear();
    auto answers = std::make_shared<Answers>();
    auto fake = std::make_unique<FakeCall>(c.command, json::object(), record(5), answers);
    // Replaces FakeCall's default main caller, and has to happen before the call is moved into the
    // dispatcher.
    fake->caller_ = c.caller;
    ASSERT_TRUE(d.invoke(std::move(fake)));
    EXPECT_EQ(answers->ok, c.ok);
    EXPECT_EQ(answers->value, c.answer);
    EXPECT_EQ(g_switched, c.switched);
  }
}

}  // namespace
