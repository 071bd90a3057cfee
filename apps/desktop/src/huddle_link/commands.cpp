/*
 * Carries two page commands to the helper on this computer: turning Claude on or off in a huddle,
 * and reading the helper's meters. Each command first checks the calling page's origin, which also
 * picks the helper's home, then does the slow socket work through `app.blocking` and settles the
 * page's reply from there. The Claude request goes through the keyed huddle path, the meters
 * through a plain request. The sinks made here carry what the links produce back to the main
 * window and the log.
 */
#include "huddle_link/commands.h"

#include "app/app.h"
#include "applog/applog.h"
#include "bridge/guards.h"
#include "framework/app.h"
#include "front/service.h"
#include "huddle_key/ask.h"
#include "huddle_key/home.h"
#include "huddle_key/key.h"
#include "windows/rules.h"

namespace huddle_link {
namespace {

using json = nlohmann::json;

// Continuation bytes (10xxxxxx) are not counted and the cut falls on the start of a character, so
// none is split. With `most` 1, "éa" is cut at byte 2 and gives "é".
std::string first_chars(const std::string& text, std::size_t most) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n == most) return text.substr(0, i);
    ++n;
  }
  return text;
}

}  // namespace

// Throws on anything but an object with two string members; `at` throws when one is missing.
// `person` is not touched until all checks have passed.
void from_json(const json& j, Person& person) {
  if (!j.is_object())
    throw json::type_error::create(302, "a person must be an object, but is " + std::string(j.type_name()), &j);
  const json& key = j.at("key");
  const json& name = j.at("name");
  if (!key.is_string() || !name.is_string())
    throw json::type_error::create(302, "a person's key and name must be strings", &j);
  person.key = key.get<std::string>();
  person.name = name.get<std::string>();
}

// Runs before anything is sent. Exactly 50 people and names of 200 characters still pass, and so
// does an empty list.
base::Status check_claude(const std::string& huddle, const std::vector<Person>& people) {
  if (!is_identifier(huddle)) return base::fail(kNotAHuddle);
  if (people.size() > 50) return base::fail(kNotPeople);
  for (const auto& p : people)
    if (!is_identifier(p.key) || chars(p.name) > 200) return base::fail(kNotPeople);
  return {};
}

json claude_request(const std::string& huddle, bool on, const std::vector<Person>& people) {
  // Starts as an array, so that no people is sent as [] and not as null.
  json list = json::array();
  for (const auto& p : people) list.push_back({{"key", p.key}, {"name", p.name}});
  return {{"kind", "huddle-claude"}, {"huddle", huddle}, {"on", on}, {"people", std::move(list)}};
}

std::string claude_no_answer(const std::string& error) {
  // Matches the opening words of the link's own error texts, such as "not answering: the helper's
  // socket is not served by this user". Changing those words there changes which message the page
  // shows.
  if (error.starts_with("not answering")) return kNotAnswering;
  return "This computer's helper did not answer: " + error;
}

// Three outcomes: a reply without a boolean "ok" means a helper that is too old, "ok": false is a
// refusal in the helper's words, and "ok": true tells whether Claude is in.
base::Result<bool> read_claude_answer(const json& reply) {
  auto ok = reply.is_object() ? reply.find("ok") : reply.end();
  if (!reply.is_object() || ok == reply.end() || !ok->is_boolean()) return base::fail(kTooOld);
  if (ok->get<bool>()) {
    auto result = reply.find("result");
    // An accepted request without a clear "in": true counts as not in, rather than as an error.
    if (result == reply.end() || !result->is_object()) return false;
    auto in = result->find("in");
    return in != result->end() && in->is_boolean() && in->get<bool>();
  }
  auto text = reply.find("text");
  return base::fail(first_chars(
      text != reply.end() && text->is_string() ? text->get<std::string>() : "The helper refused.", 400));
}

// Waits for the helper, with 60 s as the limit passed on, so it belongs on a blocking thread as in
// `huddle_claude`.
base::Result<bool> claude(const std::filesystem::path& home, const json& request) {
  auto reply = huddle_key::ask_huddle(home, request, std::chrono::seconds(60));
  if (!reply) return base::fail(claude_no_answer(reply.error()));
  return read_claude_answer(*reply);
}

json own_meters(const std::filesystem::path& home) {
  auto reply = ask_expecting(front::socket_for(home), json{{"kind", "meters"}},
                             std::chrono::seconds(2), std::nullopt);
  // A failed request, a reply that is no object and an "ok" that is missing or not true all give
  // null, so the page sees no error for missing meters.
  if (!reply || !reply->is_object() || reply->value("ok", json()) != true) return nullptr;
  auto result = reply->find("result");
  return result == reply->end() ? json(nullptr) : *result;
}

json meters_for(const std::filesystem::path& home, bool hidden, bool minimised) {
  // Nobody sees the meters then, so the helper is not asked at all.
  if (hidden || minimised) return nullptr;
  return own_meters(home);
}

OutSink out_sink(const std::shared_ptr<app::App>& app, const std::string& origin) {
  // A weak pointer, so a link that holds on to the sink does not keep the app alive. Once the app
  // is gone, what arrives is dropped.
  std::weak_ptr<app::App> weak = app;
  return [weak, origin](const json& out) {
    if (auto app = weak.lock())
      windows::send_to_page(app, "main", origin, "ombrel:huddle-out",
                            json{{"origin", origin}, {"out", out}});
  };
}

LogSink log_sink(const std::shared_ptr<app::App>& app) {
  std::weak_ptr<app::App> weak = app;
  return [weak](std::string_view text) {
    if (auto app = weak.lock()) applog::write(app->log_file(), applog::outside(text));
  };
}

void huddle_claude(const desktop_main::Caller& caller, app::App& app, const std::string& huddle,
                   bool on, const std::vector<Person>& people, desktop_main::Reply reply) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return reply.reject(origin.error());
  // Checked before the link or the helper is involved, so a bad request has no effect beyond its
  // rejection.
  if (auto checked = check_claude(huddle, people); !checked) return reply.reject(checked.error());
  const auto home = huddle_lines::helper_home(app, *origin);
  auto shared = app.shared_from_this();
  // Done before the request is queued, and just for turning on.
  if (on) links().wait(home, out_sink(shared, *origin), log_sink(shared));
  app.blocking([home, request = claude_request(huddle, on, people),
                reply = std::move(reply)]() mutable {
    // The page waits for an answer, so an exception thrown during the work has to end in a
    // rejection.
    try {
      auto in = claude(home, request);
      if (!in) return reply.reject(in.error());
      reply.resolve(*in);
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  });
}

void own_meters_command(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return reply.reject(origin.error());
  bool hidden = false;
  bool minimised = false;
  if (app.handle())
    if (auto window = app.handle()->window(caller.window)) {
      // A window whose state cannot be read counts as visible and not minimised, as does a missing
      // one, so in doubt the meters are fetched.
      hidden = !window->is_visible().value_or(true);
      minimised = window->is_minimized().value_or(false);
    }
  if (hidden || minimised) return reply.resolve(nullptr);
  const auto home = huddle_lines::helper_home(app, *origin);
  app.blocking([home, reply = std::move(reply)]() mutable {
    try {
      // A hidden or minimised window was already answered above, so both flags are false here.
      reply.resolve(meters_for(home, false, false));
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  });
}

}  // namespace huddle_link
