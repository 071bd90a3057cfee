/*
 * Decides when the running helper is restarted onto the target build, and keeps the person's notes
 * in step with it. Each state report enters through helper_changed, which settles the notes and
 * then calls move_if_safe; that one restarts, asks the helper on a separate thread, or leaves it
 * for a later report. move_now is the person's own path and skips the question. The shared record
 * ties them together: the switching pair holds target and time, and the asking flag admits one
 * question at a time.
 */
#include "follow/move.h"

#include <thread>

#include <fmt/format.h>

#include "follow/words.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

std::string restart_line(const std::string& from, const std::string& to) {
  return fmt::format("follow: restarting the helper ({} → {})", from, to);
}

void clear_waits(Shared& shared) {
  shared.edit([](Status& s) { s.waits.reset(); });
}

// False unless both builds have a count, so an unknown count is never taken as lower.
bool lower_count(const std::string& build, const std::optional<std::string>& than) {
  auto mine = stamp::count_of(build);
  auto theirs = than ? stamp::count_of(*than) : std::nullopt;
  return mine && theirs && *mine < *theirs;
}

// The asking thread's work: one "switch-ready" question, and the restart
// when the helper says it is ready.
void ask(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
         const std::string& running, const std::string& target) {
  auto answer = keeper->request({{"cmd", "switch-ready"}}, kAskTimeout);
  // A failed request or an answer without waits clears the old waiting words instead of leaving
  // them on show.
  auto waits = answer ? switch_waits(*answer) : std::nullopt;
  shared.edit([&](Status& s) { s.waits = waits; });
  if (answer && answer->is_object() && answer->value("ready", nlohmann::json()) == true) {
    Instant now = shared.clock().monotonic();
    // The switch is recorded before the restart, so that reports arriving during it find the
    // target and do not start another.
    shared.edit([&](Status& s) { s.switching = std::pair(target, now); });
    host.log(restart_line(running, target));
    keeper->restart();
  }
  // Released last, after the switch is recorded; until then move_if_safe starts no second
  // question.
  shared.asking = false;
}

}  // namespace

void helper_changed(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                    const HelperReport& state) {
  // A switch ends only when the helper reports the target build itself. The moved note is given
  // only if that is also the build the server expects.
  bool changed = shared.edit([&](Status& s) {
    if (!s.switching || !state.build || !stamp::same_build(s.switching->first, *state.build))
      return false;
    s.switching.reset();
    if (s.expected && stamp::same_build(*s.expected, *state.build)) {
      s.note = moved_words(*state.build, s.builtin);
      s.advised.reset();
    }
    return true;
  });
  // Covers a helper on the server's build whose count is below the built-in one's. Remembering the
  // build in newer_noted gives this note once per build, not with each report.
  changed |= shared.edit([&](Status& s) {
    if (!state.build || !s.expected || !s.builtin || state.state == "starting" ||
        state.state == "held" || !stamp::same_build(*s.expected, *state.build) ||
        s.newer_noted == state.build || !lower_count(*state.build, s.builtin))
      return false;
    s.newer_noted = state.build;
    s.note = moved_words(*state.build, s.builtin);
    return true;
  });
  changed |= shared.edit([&](Status& s) {
    auto a = advice(state.older_than_server, state.newer_than_server, s.expected, s.problem);
    if (!a) {
      // The advice is remembered apart from the note, so withdrawing it removes the note only if
      // it still holds that same text and a newer note survives.
      auto was = std::exchange(s.advised, std::nullopt);
      if (was && s.note == was) {
        s.note.reset();
        return true;
      }
      return false;
    }
    // Advice does not replace a note already showing, and it waits while a build is being fetched.
    if (s.advised || s.note || s.getting) return false;
    s.note = a;
    s.advised = std::move(a);
    return true;
  });
  if (changed) host.publish();
  move_if_safe(shared, host, keeper);
}

void move_if_safe(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper) {
  if (host.front_door() || !keeper) return;
  HelperReport state = keeper->state();
  if (!state.build) return;
  const std::string running = *state.build;
  Status s = shared.copy();
  // The followed copy is preferred; without one the target is the built-in build.
  std::optional<std::string> target = s.copy ? std::optional(s.copy->build) : s.builtin;
  if (!target) return;

  // A helper that is not running, or is older than the server, counts as not running here and so
  // skips both the question and the wait for work to end.
  bool is_running = state.state == "running" && !state.older_than_server;
  bool by_asking = is_running && state.talk >= kAskingLevel;
  if (is_running && !by_asking && state.working != 0) return;

  bool same = stamp::same_build(running, *target);
  if (state.state != "held" && same) return clear_waits(shared);
  if (state.state == "held" && same) {
    // A held helper already on the target is restarted only if its hold words have changed, for
    // example when a fetch has ended; equal words mean a restart would change nothing.
    std::optional<std::string> wanted =
        s.expected ? hold_words(s.builtin, *s.expected, s.problem.has_value(), s.getting)
                   : std::nullopt;
    if (wanted == state.detail) return clear_waits(shared);
    host.log(restart_line(running, *target));
    keeper->restart();
    return;
  }

  Instant now = shared.clock().monotonic();
  // With a switch to this target recorded at second 100, a report at 130 stops here and one at 160
  // goes on. A different target is not held back.
  if (s.switching && s.switching->first == *target && now - s.switching->second < kRepeatGuard)
    return;
  if (!by_asking) {
    shared.edit([&](Status& st) { st.switching = std::pair(*target, now); });
    host.log(restart_line(running, *target));
    keeper->restart();
    return;
  }
  // The exchange tests and claims the flag in one step, so two reports at once cannot both ask.
  if (shared.asking.exchange(true)) return;
  try {
    // The thread is detached because the answer may take seconds. It owns its keeper pointer and
    // strings, but shared and host are references and must outlive it.
    std::thread([&shared, &host, keeper, running, target = *target] {
      ask(shared, host, keeper, running, target);
    }).detach();
  } catch (const std::system_error&) {
    shared.asking = false;  // no thread: the next state report asks again
  }
}

base::Status move_now(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                      const View& view) {
  auto target = move_target(view);
  if (!target) {
    if (view.moving) return base::fail("The helper is already moving to {}.", *view.moving);
    return base::fail(
        "This computer's helper already runs your server's build, or that build is not here yet.");
  }
  if (!keeper) return base::fail("This computer's helper is not running.");
  Instant now = shared.clock().monotonic();
  shared.edit([&](Status& s) {
    // Both records are set before the restart: moving makes move_target refuse a second request,
    // and switching holds back move_if_safe.
    s.moving = std::pair(*target, now);
    s.switching = std::pair(*target, now);
  });
  host.log(fmt::format("follow: the person moves the helper now ({} → {})",
                       view.running.value_or(""), *target));
  keeper->restart();
  host.publish();
  return {};
}

std::optional<std::string> move_target(const View& v) {
  if (!v.running || !v.expected || !v.would_run) return std::nullopt;
  if (!stamp::older(*v.running, *v.expected) || stamp::same_build(*v.running, *v.expected))
    return std::nullopt;
  // A restart helps only if the build that would start is the expected one.
  if (!stamp::same_build(*v.would_run, *v.expected)) return std::nullopt;
  if (v.getting || v.advice || v.moving) return std::nullopt;
  return v.expected;
}

std::optional<std::string> switch_waits(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("waits");
  if (it == answer.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : *it)
    if (e.is_string()) names.push_back(e.get<std::string>());
  if (names.empty()) return std::nullopt;
  std::string list = names.back();
  if (names.size() > 1) {
    // "a", "b", "c" gives the head "a, b" and then "a, b and c"; two names skip the loop and give
    // "a and b".
    std::string head = names.front();
    for (std::size_t i = 1; i + 1 < names.size(); ++i) head += ", " + names[i];
    list = fmt::format("{} and {}", head, names.back());
  }
  return fmt::format("Waiting for {} to finish, so nothing is cut off.", list);
}

}  // namespace follow
