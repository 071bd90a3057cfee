/*
 * Turns a web view's callback answer into a blocking call with a time limit, then unpacks the JSON
 * text that such an answer carries.
 */
#include "selftest/answer.h"

#include <future>
#include <memory>
#include <mutex>

#include "framework/app.h"

namespace selftest {

std::optional<std::string> ask_page(const app::App& app, const std::string& label,
                                    const std::string& script, std::chrono::milliseconds wait) {
  const auto& handle = app.handle();
  if (!handle) return std::nullopt;
  auto view = handle->webview(label);
  if (!view) return std::nullopt;
  // One-shot: a late answer finds the promise already kept or given up.
  auto answer = std::make_shared<std::promise<std::string>>();
  // A second `set_value` would throw, so only the first callback keeps the promise. Both objects
  // are shared with the callback and outlive a wait that timed out.
  auto once = std::make_shared<std::once_flag>();
  auto future = answer->get_future();
  if (!view->eval(script, [answer, once](std::string json) {
        std::call_once(*once, [&] { answer->set_value(std::move(json)); });
      }))
    return std::nullopt;
  if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
  auto text = future.get();
  if (text.empty()) return std::nullopt;
  return text;
}

nlohmann::json findings(const std::optional<std::string>& answer) {
  if (!answer) return {{"raw", nullptr}};
  auto outer = nlohmann::json::parse(*answer, nullptr, false);
  if (outer.is_string()) {
    // The answer "{\"a\":1}", quotes included, becomes the object {"a":1}. A bare {"a":1} is no
    // string and comes back whole under "raw".
    auto inner = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    if (!inner.is_discarded()) return inner;
  }
  return {{"raw", *answer}};
}

}  // namespace selftest
