/*
 * Lets a server's page add this computer in two calls, made in turn. The first checks the caller
 * and the proposed name, gathers the server's file and helper, then asks the person and sends
 * `login-start`; the second collects the sign-in and answers with the computer now known for that
 * origin. Both do their checks on the calling thread and leave the waiting to `on_blocking`, whose
 * job holds its own values because the caller is not kept. The first refusal ends a call and is
 * what the page gets back.
 */
#include "bridge/add_computer.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "account/hosted.h"
#include "account/text.h"
#include "app/app.h"
#include "app/lookups.h"
#include "applog/applog.h"
#include "bridge/enrol.h"
#include "bridge/guards.h"
#include "framework/app.h"
#include "framework/plugins/dialog.h"
#include "helper/senders.h"

namespace bridge {

namespace {

using namespace std::chrono_literals;

// Runs `work` on the blocking pool; a job that throws answers that it failed.
template <class Work>
void on_blocking(app::App& app, desktop_main::Reply reply, Work work) {
  // The job owns the reply and lends it to `work` by reference, so it is still here to reject when
  // `work` throws. Without the catches, `work` could end with the page left unanswered.
  app.blocking([reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      work(reply);
    } catch (const std::exception& e) {
      reply.reject(fmt::format("Adding this computer failed: {}", e.what()));
    } catch (...) {
      reply.reject("Adding this computer failed");
    }
  });
}

// The person's answer to the question; no when there is no dialog to ask with.
bool person_lets_it(const app::App& app, const std::string& question) {
  const auto& handle = app.handle();
  auto* dialog = handle ? handle->plugin<framework::plugins::Dialog>() : nullptr;
  if (!dialog) return false;
  return dialog->ask_and_wait({.title = kQuestionTitle,
                               .message = question,
                               .ok_label = "Let it",
                               .cancel_label = "Don't",
                               .kind = framework::plugins::MessageDialog::Kind::Warning});
}

// A missing or non-string field, or an answer that is no object, gives an empty string instead of
// an exception, so the page finds its keys whatever the helper left out.
std::string text_of(const nlohmann::json& answer, const char* key) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

base::Result<std::optional<std::string>> computer_name(const std::optional<std::string>& name) {
  if (!name) return std::optional<std::string>{};
  std::string trimmed = account::text::trim(*name);
  if (trimmed.empty()) return std::optional<std::string>{};
  // The limit counts code points after trimming, not bytes: 80 times "é" is 160 bytes of UTF-8 and
  // passes, while 81 times "a" is refused.
  auto points = account::text::code_points(trimmed);
  if (points.size() > kMaxComputerName) return base::fail("{}", kBadName);
  for (char32_t c : points)
    if (account::text::is_control(c)) return base::fail("{}", kBadName);
  return std::optional<std::string>(std::move(trimmed));
}

void add_computer_start(const desktop_main::Caller& caller, app::App& app,
                        std::optional<std::string> name, desktop_main::Reply reply) {
  // The caller is checked before its name, so a page with no right to ask gets the origin refusal
  // and no verdict on the name.
  if (auto origin = page_origin(caller, app); !origin) return reply.reject(origin.error());
  auto accepted = computer_name(name);
  if (!accepted) return reply.reject(accepted.error());
  auto origin = page_origin(caller, app);
  if (!origin) return reply.reject(origin.error());
  auto file = app::file_for(app, *origin);
  if (!file) return reply.reject(kFileNotRead);
  auto keeper = page_keeper(caller, app);
  if (!keeper) return reply.reject(keeper.error());
  auto question = enrol_question(*origin, account::hosted_origin(), file->name);

  nlohmann::json request{{"cmd", "login-start"},
                         {"web", file->web},
                         {"api", file->api},
                         {"anonKey", file->anon_key}};
  // The outer `*` opens the result and the inner one the optional name. With no name the key is
  // left out altogether, not sent empty.
  if (*accepted) request["name"] = **accepted;
  on_blocking(app, std::move(reply),
              [shared = app.shared_from_this(), origin = *origin, question = std::move(question),
               keeper = std::move(*keeper),
               request = std::move(request)](desktop_main::Reply& reply) mutable {
                // An empty question means the origin is the hosted one, and nobody is asked.
                // Otherwise the answer must come before the request below, so that a no leaves the
                // helper without a `login-start`.
                if (question && !person_lets_it(*shared, *question)) {
                  shared->log("bridge: adding this computer to " + applog::outside(origin) +
                              " was refused here");
                  return reply.reject(kSaidNo);
                }
                auto answer = keeper.request(std::move(request), 30s);
                if (!answer) return reply.reject(answer.error());
                reply.resolve({{"code", text_of(*answer, "code")},
                               {"name", text_of(*answer, "name")},
                               {"system", text_of(*answer, "system")}});
              });
}

void add_computer_wait(const desktop_main::Caller& caller, app::App& app,
                       desktop_main::Reply reply) {
  auto origin = page_origin(caller, app);
  if (!origin) return reply.reject(origin.error());
  auto keeper = page_keeper(caller, app);
  if (!keeper) return reply.reject(keeper.error());
  on_blocking(app, std::move(reply),
              [shared = app.shared_from_this(), origin = *origin,
               keeper = std::move(*keeper)](desktop_main::Reply& reply) {
                // Collecting comes before the lookup, so the lookup sees the app's computers as
                // they stand after the sign-in.
                if (auto collected = helper::login_collect(keeper); !collected)
                  return reply.reject(collected.error());
                auto computer = app::computer_for(*shared, origin);
                // A collected sign-in with no computer found for the origin is still a success:
                // the page gets null, not a rejection.
                if (!computer) return reply.resolve(nullptr);
                reply.resolve({{"id", computer->id}, {"name", computer->name}});
              });
}

}  // namespace bridge
