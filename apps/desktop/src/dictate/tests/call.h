#pragma once
// Page commands through the dispatcher: one call with its answer, and the
// dictation commands bound as the app binds them.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "dictate/commands.h"
#include "dispatch/dispatcher.h"
#include "main/tests/one_call.h"

namespace dictate_test {

using one_call::Answer;
using one_call::InlineTasks;
using one_call::OneCall;

// A dictation command may wait on a model download, so its answer is given longer.
inline constexpr std::chrono::seconds kAnswerWait{60};

inline desktop_main::Bodies voice_bodies() {
  desktop_main::Bodies b;
  b.bind<"voice_status", &dictate::voice_status>();
  b.bind<"voice_set", &dictate::voice_set>();
  b.bind<"voice_microphones", &dictate::voice_microphones>();
  b.bind<"voice_start", &dictate::voice_start>();
  b.bind<"voice_lines_start", &dictate::voice_lines_start>();
  b.bind<"voice_feed_start", &dictate::voice_feed_start>();
  b.bind<"voice_feed", &dictate::voice_feed>();
  b.bind<"voice_lines_hear", &dictate::voice_lines_hear>();
  b.bind<"voice_stop", &dictate::voice_stop>();
  b.bind<"voice_cancel", &dictate::voice_cancel>();
  b.bind<"voice_download", &dictate::voice_download>();
  b.bind<"voice_download_cancel", &dictate::voice_download_cancel>();
  b.bind<"voice_open_settings", &dictate::voice_open_settings>();
  return b;
}

// Calls `command` from `caller` and waits for its answer.
struct Pager {
  std::shared_ptr<app::App> app;
  desktop_main::Bodies bodies = voice_bodies();
  InlineTasks tasks{};
  desktop_main::Dispatcher dispatcher{bodies, tasks};

  // {ok, value}
  std::pair<bool, nlohmann::json> call(const std::string& command, const desktop_main::Caller& caller,
                                       nlohmann::json args = nlohmann::json::object()) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(command, [&] {
      return std::make_unique<OneCall>(command, caller, app, answer, std::move(args));
    }));
    answer.wait(kAnswerWait);
    EXPECT_EQ(answer.count, 1) << command;
    return {answer.ok, answer.value};
  }
};

}  // namespace dictate_test
