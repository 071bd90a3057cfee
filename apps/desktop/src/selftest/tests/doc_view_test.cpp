// The self-test's report command, through the app's own dispatcher and
// bodies: whatever page calls it and with whatever arguments, its body
// refuses and nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "main/bodies.h"
#include "dispatch/dispatcher.h"
#include "main/tests/one_call.h"
#include "selftest/doc_view.h"

namespace {

namespace fs = std::filesystem;
using desktop_main::Caller;
using nlohmann::json;

using one_call::Answer;
using one_call::InlineTasks;
using one_call::OneCall;

TEST(DocView, EveryPageAndEveryArgumentSetIsRefused) {
  char tmpl[] = "/tmp/ombrel-docview-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<json>{});
  app->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  InlineTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);

  const Caller callers[] = {
      {"main", "main", "app://localhost/index.html"},
      {"main", "main", "https://box.example/"},
      {"card-term", "card-term", "app://localhost/term.html"},
      {"meters", "meters", "https://box.example/meters"},
  };
  const json argument_sets[] = {
      {{"action", "step"}},
      {{"action", "step"}, {"tag", "t"}, {"message", {{"any", 1}}}, {"ms", 12}, {"pid", -3}},
      {{"action", ""}, {"tag", nullptr}, {"message", nullptr}, {"ms", nullptr}, {"pid", nullptr}},
  };
  for (const auto& caller : callers) {
    for (const auto& args : argument_sets) {
      Answer answer;
      ASSERT_TRUE(dispatcher.invoke("self_test_doc_view", [&] {
        return std::make_unique<OneCall>("self_test_doc_view", caller, app, answer, args);
      }));
      EXPECT_EQ(answer.count, 1);
      EXPECT_FALSE(answer.ok) << caller.url << " " << args;
      EXPECT_EQ(answer.value, selftest::kOnlySelfTestPage) << caller.url << " " << args;
    }
  }
  // Argument reading comes first: a call without its action never reaches the body.
  Answer missing;
  ASSERT_TRUE(dispatcher.invoke("self_test_doc_view", [&] {
    return std::make_unique<OneCall>("self_test_doc_view", callers[0], app, missing,
                                     json::object());
  }));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value, selftest::kOnlySelfTestPage);
  // It changed nothing: no log was written.
  EXPECT_FALSE(fs::exists(root / "ombrel-app.log"));
  fs::remove_all(root);
}

}  // namespace
