/*
 * Moves text to and from the system clipboard while bounding how long a caller waits. Writes and
 * reads both take a place in in_flight and return it when the job ends, not when the caller gives
 * up, so hanging jobs use up the places and later ones are refused. Both go through the installed
 * Route, and without one they fail with kNoClipboard.
 */
#include "clip/clip.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/thread.h"
#include "framework/clipboard.h"

namespace clip {

std::atomic<std::uint32_t> in_flight{0};

namespace {

constexpr std::uint32_t kLimit = 4;
constexpr auto kAnswerTime = std::chrono::seconds(2);

// One write's answer: at most one, from the writer to the waiting caller.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Status> outcome;
  // Set together with the outcome in run_with(); the inner Answer of set_text() leaves it false
  // and waits on the outcome alone.
  bool writer_gone = false;
};

std::mutex route_mu;
Route route;

// Returns a copy, so the route is called without route_mu held and may be replaced meanwhile.
Route installed() {
  std::lock_guard lock(route_mu);
  return route;
}

constexpr const char* kNoClipboard = "There is no clipboard in this app yet.";

}  // namespace

void install(Route r) {
  std::lock_guard lock(route_mu);
  route = std::move(r);
}

base::Status run_with(std::function<base::Status()> job) {
  // fetch_add gives the count before the addition: with four jobs under way the fifth caller sees
  // 4, gives its place back and fails. Adding before checking keeps two callers from both taking
  // the last place.
  if (in_flight.fetch_add(1) >= kLimit) {
    in_flight.fetch_sub(1);
    return base::fail(kBusy);
  }
  // Shared, since the caller may time out and leave while the writer still has to store its
  // outcome.
  auto answer = std::make_shared<Answer>();
  try {
    base::spawn_named("ombrel-clipboard", [job = std::move(job), answer] {
      base::Status outcome = job();
      // The place is returned before the outcome is published, so a caller that has its answer no
      // longer finds this job counted.
      in_flight.fetch_sub(1);
      std::lock_guard lock(answer->mu);
      answer->outcome = std::move(outcome);
      answer->writer_gone = true;
      answer->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never started, so nobody else would return the place.
    in_flight.fetch_sub(1);
    return base::fail("clipboard thread: {}", e.what());
  }
  std::unique_lock lock(answer->mu);
  if (!answer->cv.wait_for(lock, kAnswerTime, [&] { return answer->writer_gone; }) ||
      !answer->outcome)
    return base::fail(kNoAnswer);
  return *answer->outcome;
}

base::Status set_text(std::string text, Selection which) {
  return run_with([r = installed(), text = std::move(text), which]() -> base::Status {
    if (!r) return base::fail(kNoClipboard);
    // The writer waits for the loop's thread to write; when that hangs, the
    // writer hangs with it and keeps its place in the count.
    auto done = std::make_shared<Answer>();
    r([text, which] { return framework::clipboard::write_text(text, which); },
      [done](base::Status outcome) {
        std::lock_guard lock(done->mu);
        done->outcome = std::move(outcome);
        done->cv.notify_all();
      });
    std::unique_lock lock(done->mu);
    done->cv.wait(lock, [&] { return done->outcome.has_value(); });
    return *done->outcome;
  });
}

base::Result<std::string> get_text(Selection which) {
  Route r = installed();
  if (!r) return base::fail(kNoClipboard);
  if (in_flight.fetch_add(1) >= kLimit) {
    in_flight.fetch_sub(1);
    return base::fail(kBusy);
  }
  // The read is only asked on the loop: the owner's answer comes back there
  // later (or never), and finishes the job whenever it comes.
  struct Read {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    std::optional<std::string> text;
    std::optional<std::string> error;
  };
  auto read = std::make_shared<Read>();
  // Must run once for each read: a second subtraction at 0 would wrap the unsigned count to
  // 4294967295, and later jobs would be refused as busy.
  auto finish = [read](std::optional<std::string> text, std::optional<std::string> error) {
    in_flight.fetch_sub(1);
    std::lock_guard lock(read->mu);
    read->answered = true;
    read->text = std::move(text);
    read->error = std::move(error);
    read->cv.notify_all();
  };
  r(
      [which, finish] {
        framework::clipboard::request_text(which, [finish](std::optional<std::string> text) {
          finish(std::move(text), std::nullopt);
        });
        // Success here means only that the read was asked; the place stays taken until the text
        // arrives.
        return base::Status{};
      },
      // A route that cannot reach the loop never runs the job.
      [finish](base::Status asked) {
        if (!asked) finish(std::nullopt, asked.error());
      });
  std::unique_lock lock(read->mu);
  if (!read->cv.wait_for(lock, kAnswerTime, [&] { return read->answered; }))
    return base::fail(kNoAnswer);
  if (read->error) return base::fail("{}", *read->error);
  if (!read->text || read->text->empty())
    return base::fail(which == Selection::Primary ? kNoSelection : kNoText);
  return std::move(*read->text);
}

std::optional<std::string> program_copy(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto t = message.find("t");
  if (t == message.end() || !t->is_string() || *t != "clip") return std::nullopt;
  auto text = message.find("text");
  // An empty string is still a copy request and comes back as "", while a missing text or a number
  // such as 5 gives nullopt.
  if (text == message.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace clip
