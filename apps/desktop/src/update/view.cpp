/*
 * Turns the update state into the picture that pages receive. view() copies the shared status
 * under its lock, asks the host for the follow view if the window is open, and hands both to
 * make_view(), which adds the window's own fields through asked() and helper_words(). publish()
 * sends the JSON form and then refreshes the tray. The functions between view() and publish() work
 * on the values passed to them, so they can be tested without a host.
 */
#include "update/view.h"

#include <fmt/format.h>

#include "follow/move.h"
#include "stamp/stamp.h"

namespace update {
namespace {

// An absent text becomes an explicit null, so its key stays in the object.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json Asked::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = kind;
  // The keys depend on the kind: a failure has a reason and a version that may be null, "checking"
  // has neither, and the other kinds have a version as text.
  if (kind == "failed") {
    j["reason"] = reason.value_or("");
    j["version"] = text_or_null(version);
  } else if (kind != "checking") {
    j["version"] = version.value_or("");
  }
  return j;
}

// Keys come out in the order they are set here, and each one is written even when it has no value.
nlohmann::ordered_json View::to_json() const {
  nlohmann::ordered_json j;
  j["current"] = current;
  j["wanted"] = text_or_null(wanted);
  j["ready"] = text_or_null(ready);
  j["restarting"] = text_or_null(restarting);
  j["downloading"] = downloading;
  j["error"] = text_or_null(error);
  j["later"] = later;
  if (failed) {
    nlohmann::ordered_json f;
    f["version"] = failed->version;
    f["reason"] = failed->reason;
    f["retryInMinutes"] = failed->retry_in_minutes;
    j["failed"] = std::move(f);
  } else {
    j["failed"] = nullptr;
  }
  j["check"] = check ? check->to_json() : nlohmann::ordered_json(nullptr);
  j["helper"] = text_or_null(helper);
  j["moveTo"] = text_or_null(move_to);
  return j;
}

Asked asked(const Status& s, const std::string& current) {
  auto with = [](const char* kind, std::optional<std::string> version) {
    return Asked{kind, std::move(version), std::nullopt};
  };
  auto failed = [](std::string reason, std::optional<std::string> version) {
    return Asked{"failed", std::move(version), std::move(reason)};
  };
  if (s.restarting) return with("restarting", s.restarting);
  // A download with no wanted version is not announced; unless a later test matches first, it ends
  // as "upToDate" below.
  if (s.downloading && s.wanted) return with("getting", s.wanted);
  if (s.checking) return Asked{"checking", std::nullopt, std::nullopt};
  if (s.check_error) return failed(*s.check_error, std::nullopt);
  if (s.ready) return with("ready", s.ready);
  if (s.downloading) return with("upToDate", current);
  // This stands before the tests of `wanted`, so a failed install of 0.1.29 shows its reason even
  // while 0.1.29 is still wanted.
  if (s.failed) return failed(s.failed->reason, s.failed->version);
  if (!s.wanted) return with("upToDate", current);
  // A wanted version without an error counts as "getting" even before its download has begun.
  if (!s.error) return with("getting", s.wanted);
  return failed(plain(*s.error), s.wanted);
}

std::optional<std::string> helper_words(const follow::View& v) {
  if (v.advice) return v.advice;
  if (v.moving) return fmt::format("Moving the helper to {}\u2026", *v.moving);
  if (v.getting)
    return v.expected ? fmt::format("Getting your server's helper {}\u2026", *v.expected)
                      : std::string("Getting your server's helper\u2026");
  if (!v.running) return std::nullopt;
  if (!v.expected) return fmt::format("Helper {}", *v.running);
  // Only a helper older than the server's build gets the longer words; an equal or newer one is
  // just named.
  if (stamp::older(*v.running, *v.expected)) {
    // When there is a move target the words do not promise that the move happens by itself; they
    // add what it waits for, if that is known.
    if (follow::move_target(v)) {
      if (!v.waits) return fmt::format("Helper {}. Your server runs {}.", *v.running, *v.expected);
      return fmt::format("Helper {}. Your server runs {}. {}", *v.running, *v.expected, *v.waits);
    }
    return fmt::format("Helper {}. Your server runs {}: this computer moves to it by itself.",
                       *v.running, *v.expected);
  }
  return fmt::format("Helper {}", *v.running);
}

View make_view(const Status& s, const std::string& current,
               const std::optional<follow::View>& follow) {
  View v;
  v.current = current;
  v.wanted = s.wanted;
  v.ready = s.ready;
  v.restarting = s.restarting;
  v.downloading = s.downloading;
  v.error = s.error;
  v.later = s.later;
  v.failed = s.failed;
  // Leaving here keeps check, helper and move_to empty, so they are written as null while the
  // window is closed, even if a follow view was passed.
  if (!s.window_open) return v;
  v.check = asked(s, current);
  if (follow) {
    v.helper = helper_words(*follow);
    v.move_to = follow::move_target(*follow);
  }
  return v;
}

View view(Host& host) {
  Status copy;
  {
    std::lock_guard lock(STATUS().lock);
    copy = STATUS().status;
  }
  // The follow view is built after the update lock is released: the two
  // locks are never held together.
  std::optional<follow::View> follow;
  if (copy.window_open) follow = host.follow_view();
  return make_view(copy, host.version(), follow);
}

// view() takes the update lock itself, so callers release it before they publish.
void publish(Host& host) {
  host.emit(view(host).to_json());
  host.refresh_tray();
}

}  // namespace update
