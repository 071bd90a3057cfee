/*
 * Keeps the process's follow record behind one lock and turns it into what pages are shown.
 * Writers go through Shared::edit; make_view joins a record with the helper's own report, and
 * to_json writes the result out. from_front rewrites much of the record from a front door's event.
 * Turn queues whole runs on a mutex of its own, so a run waiting its turn does not block access to
 * the record.
 */
#include "follow/status.h"

#include <chrono>

#include "follow/words.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> string_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_of(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool same_copy(const std::optional<Copy>& a, const std::optional<Copy>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Paths compare component by component.
  return !a || (a->folder.compare(b->folder) == 0 && a->build == b->build);
}

}  // namespace

Status Shared::copy() const {
  std::lock_guard lock(mu_);
  return status_;
}

Instant Shared::started() {
  std::lock_guard lock(mu_);
  if (!started_) started_ = clock_.monotonic();
  return *started_;
}

// A run draws the next ticket and sleeps until that number is served: with serving_ at 4, the run
// holding 5 waits until the run holding 4 destroys its Turn. A thread that already holds a Turn
// must not make another, as it would wait for itself.
Shared::Turn::Turn(Shared& shared) : shared_(shared) {
  std::unique_lock lock(shared_.turn_mu_);
  std::uint64_t ticket = shared_.next_ticket_++;
  shared_.turn_cv_.wait(lock, [&] { return shared_.serving_ == ticket; });
}

Shared::Turn::~Turn() {
  {
    std::lock_guard lock(shared_.turn_mu_);
    ++shared_.serving_;
  }
  shared_.turn_cv_.notify_all();
}

nlohmann::ordered_json View::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["app"] = app;
  j["running"] = text_or_null(running);
  j["wouldRun"] = text_or_null(would_run);
  j["builtin"] = text_or_null(builtin);
  j["expected"] = text_or_null(expected);
  j["behind"] = behind;
  j["getting"] = getting;
  j["problem"] = text_or_null(problem);
  j["note"] = text_or_null(note);
  j["advice"] = text_or_null(advice);
  return j;
}

View make_view(const Status& s, const HelperReport& helper, std::string app, Instant now) {
  View v;
  v.app = std::move(app);
  v.running = helper.build;
  v.would_run = s.copy ? std::optional(s.copy->build) : s.builtin;
  v.builtin = s.builtin;
  v.expected = s.expected;
  // With no build to run at all, a known server build already counts as behind.
  v.behind = s.expected && (!v.would_run || stamp::older(*v.would_run, *s.expected));
  v.getting = s.getting;
  // Pages get the problem only while the helper is both older and behind; advice below is given it
  // in either case.
  if (helper.older_than_server && v.behind) v.problem = s.problem;
  v.note = s.note;
  v.advice = advice(helper.older_than_server, helper.newer_than_server, s.expected, s.problem);
  v.waits = s.waits;
  if (s.moving) {
    // Whole seconds, rounded down: a move 59.9 seconds old counts as 59 and still shows, one of 60
    // does not.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - s.moving->second);
    bool fresh = age.count() <= 59;
    bool arrived = helper.build && stamp::same_build(*helper.build, s.moving->first) &&
                   helper.state != "starting";
    if (fresh && !arrived) v.moving = s.moving->first;
  }
  return v;
}

void set_shipped(Shared& shared, const std::optional<std::string>& build,
                 const std::optional<std::filesystem::path>& toast) {
  shared.started();
  shared.edit([&](Status& s) {
    s.builtin = build;
    s.toast = toast;
  });
}

void mark_read(Shared& shared) {
  shared.edit([](Status& s) { s.read = true; });
}

void clear_note(Shared& shared) {
  shared.edit([](Status& s) { s.note.reset(); });
}

// An event replaces these fields rather than merging into them: a missing or wrongly typed value
// clears its field or gives the default, and a report that is no object acts as an empty one.
bool from_front(Shared& shared, const nlohmann::json& report) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& event = report.is_object() ? report : kEmpty;
  Instant now = shared.clock().monotonic();
  return shared.edit([&](Status& s) {
    Status before = s;
    s.read = bool_of(event, "read").value_or(true);
    s.expected = string_of(event, "expected");
    s.problem = string_of(event, "problem");
    s.waits = string_of(event, "waits");
    s.getting = bool_of(event, "getting").value_or(false);
    auto next = string_of(event, "next");
    // The shipped build needs no followed copy, so naming it clears the copy.
    if (next && !(s.builtin && stamp::same_build(*s.builtin, *next)))
      s.copy = Copy{{}, *next};
    else
      s.copy.reset();
    if (next) {
      auto helper = event.find("helper");
      std::optional<std::string> running;
      if (helper != event.end() && helper->is_object()) running = string_of(*helper, "build");
      // A repeated event for the same target keeps the first instant, so the recorded restart time
      // does not creep forward.
      if (running && !stamp::same_build(*next, *running) &&
          !(s.switching && s.switching->first == *next))
        s.switching = std::pair(*next, now);
    }
    return before.read != s.read || before.expected != s.expected || before.problem != s.problem ||
           before.getting != s.getting || !same_copy(before.copy, s.copy);
  });
}

}  // namespace follow
