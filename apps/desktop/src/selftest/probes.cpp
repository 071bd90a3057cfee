/*
 * Asks the app's pages and helper for small facts and turns the replies into plain values. A page
 * is looked up by its label and sent a script, and the calling thread waits on a shared box until
 * the callback fills it or the limit runs out. Replies come as JSON text and are unwrapped in a
 * further step, so a missing page, a late reply and an unreadable one all end as an empty or
 * fallback value.
 */
#include "selftest/probes.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/utf8.h"
#include "framework/app.h"
#include "framework/window.h"
#include "selftest/env.h"
#include "card_term/report.h"

namespace selftest {

namespace {

using namespace std::chrono_literals;

// One answer of a page, handed over from the loop's thread. A late answer
// lands in a box nobody waits on any more and is dropped with it.
struct Box {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::string> answer;
};

std::optional<framework::Webview> page(const app::Shared& app, const std::string& label) {
  const auto& handle = app->handle();
  if (!handle) return std::nullopt;
  return handle->webview(label);
}

// The JSON text of the script's value, or none when nothing came in `limit`.
std::optional<std::string> ask(const framework::Webview& view, const std::string& script,
                               std::chrono::milliseconds limit) {
  // The callback shares ownership of the box, because it may still run after ask has timed out and
  // returned.
  auto box = std::make_shared<Box>();
  auto sent = view.eval(script, [box](std::string json) {
    std::lock_guard lock(box->mutex);
    if (!box->answer) box->answer = std::move(json);
    box->ready.notify_all();
  });
  if (!sent) return std::nullopt;
  std::unique_lock lock(box->mutex);
  // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
  // Waiting releases the mutex, which the callback needs to store its answer.
  box->ready.wait_for(lock, limit, [&] { return box->answer.has_value(); });
  return box->answer;
}

// The text a JSON string literal holds.
std::optional<std::string> string_of(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto value = nlohmann::json::parse(*json, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A busy page with the heading Cards reads "(busy) Cards"; without a heading only the prefix, or
// an empty text, comes back.
const char* const kMainReader = R"JS((() => {
  const main = document.querySelector("main.page");
  if (!main) return "another page";
  const busy = main.querySelector('[aria-busy="true"], [aria-label="Opening Ombrel"], [aria-label="Reading your Ombrels"]');
  const heading = main.querySelector("h1");
  return (busy ? "(busy) " : "") + (heading ? heading.textContent : "");
})())JS";

const char* const kVisibility = R"JS((() => {
  if (!window.__selftest) return;
  window.__selftest.visibility = document.visibilityState;
  const area = document.querySelector(".term-area");
  window.__selftest.areaTop = area ? area.getBoundingClientRect().top : null;
})())JS";

}  // namespace

void main_eval(const app::Shared& app, const std::string& script) {
  if (auto view = page(app, "main")) (void)view->eval(script);
}

std::string main_says(const app::Shared& app) {
  auto view = page(app, "main");
  if (!view) return "no window";
  return string_of(ask(*view, kMainReader, 1s)).value_or("no answer");
}

nlohmann::json page_says(const app::Shared& app, const std::string& expression) {
  auto view = page(app, "card-term");
  if (!view) return nullptr;
  // The value is encoded twice: JSON.stringify makes it text, and the reply wraps that text as a
  // JSON string. string_of removes the outer layer and the parse below the inner one, so an array
  // such as [1,2] comes back as an array.
  auto text = string_of(ask(*view, "JSON.stringify(" + expression + ")", 3s));
  if (!text) return nullptr;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

void term_visibility(const app::Shared& app) {
  if (auto view = page(app, "card-term")) (void)view->eval(kVisibility);
}

std::optional<bool> term_shown(const app::Shared& app) {
  auto report = card_term::report(*app);
  if (report.is_object() && report.contains("view") && report["view"].is_object()) {
    // A missing "hidden" key reads as null, since operator[] on a non-const json inserts one, and
    // the page is then asked instead.
    const auto& hidden = report["view"]["hidden"];
    if (hidden.is_boolean()) return !hidden.get<bool>();
  }
  auto state = page_says(app, "document.visibilityState");
  if (state == "visible") return true;
  if (state == "hidden") return false;
  return std::nullopt;
}

// The key goes into the script unescaped, so it must hold no quote or backslash; callers pass
// plain letters such as "d".
std::string kept_key(const std::string& key) {
  return "window.dispatchEvent(new KeyboardEvent(\"keydown\", {key: \"" + key +
         "\", metaKey: false, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true}))";
}

// Compares exactly, without tolerance, and ignores further elements: [1, 2, 9] matches 1 and 2.
bool pair(const nlohmann::json& value, double a, double b) {
  if (!value.is_array() || value.size() < 2) return false;
  if (!value[0].is_number() || !value[1].is_number()) return false;
  return value[0].get<double>() == a && value[1].get<double>() == b;
}

std::optional<std::uint64_t> read_count(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (!base::utf8::valid(text)) return std::nullopt;
  const std::string bom = "\xEF\xBB\xBF";
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // Repeats until a pass cuts nothing, because white space and marks can be mixed. A byte-order
  // mark, " 12" and CR LF lose the LF and the mark in the first pass, the space and the CR in the
  // second, leaving "12".
  for (bool cut = true; cut;) {
    cut = false;
    if (!text.empty() && is_space(text.front())) text.erase(0, 1), cut = true;
    if (!text.empty() && is_space(text.back())) text.pop_back(), cut = true;
    if (text.starts_with(bom)) text.erase(0, bom.size()), cut = true;
    if (text.ends_with(bom)) text.erase(text.size() - bom.size()), cut = true;
  }
  return number(text);
}

nlohmann::json helper_answers(const app::Shared& app) {
  const auto start = std::chrono::steady_clock::now();
  bool answers = false;
  for (;;) {
    if (auto keeper = app->keeper.get()) {
      if (keeper->request({{"cmd", "status"}}, 5s)) {
        answers = true;
        break;
      }
    }
    // The limit is checked only after a try, so a request begun just before 20 s can still run on
    // beyond it.
    if (std::chrono::steady_clock::now() - start > 20s) break;
    std::this_thread::sleep_for(250ms);
  }
  return {{"answers", answers},
          {"front", app->front.get().has_value()},
          {"state", app->helper_state().state}};
}

// The import, lock and storage checks each catch their own failure and store it as text, so one
// failing does not stop the post at the end. A lock that is not granted is given up after 1500 ms.
// Importing the module again does not run it twice, but brings up an error it had while loading.
const char* const kFactsProbe = R"JS((async () => {
  const ipc = window.__FRAMEWORK__;
  let appInfo;
  try {
    appInfo = await ipc.invoke("app_info", {});
  } catch (e) {
    appInfo = { error: String(e) };
  }
  const root = document.getElementById("root");
  const csp = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
  const facts = {
    variant: "web",
    path: location.pathname,
    title: document.title,
    internals: !!ipc,
    appInfo,
    signInForm: !!document.querySelector("form input[type=password]"),
    rootChildren: root ? root.childElementCount : 0,
    fallbackBar: !!document.getElementById("ombrel-app-bar"),
    csp: csp ? csp.getAttribute("content") : null,
  };
  facts.entry = "loaded";
  const module = document.querySelector("script[type=module]");
  if (module) {
    try {
      await import(module.src);
    } catch (e) {
      facts.entry = e && e.stack ? String(e.stack) : String(e);
    }
  }
  facts.navigatorLocks = !!(navigator.locks);
  try {
    facts.lockWorks = await Promise.race([
      navigator.locks.request("ombrel-probe", () => "yes"),
      new Promise((resolve) => setTimeout(() => resolve("timed out"), 1500)),
    ]);
  } catch (e) {
    facts.lockWorks = String(e);
  }
  try {
    facts.lockQuery = JSON.stringify(await navigator.locks.query());
  } catch (e) {
    facts.lockQuery = String(e);
  }
  try {
    facts.storageKeys = Object.keys(localStorage);
  } catch (e) {
    facts.storageKeys = String(e);
  }
  facts.indexedDB = !!window.indexedDB;
  await fetch(new URL("/result", location.origin), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(facts),
  });
})())JS";

}  // namespace selftest
