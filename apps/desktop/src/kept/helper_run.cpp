/*
 * Runs the helper program once per request and turns its outcome into a JSON answer or an error
 * text. run_term picks the program with term_program, adds the `term` arguments and the keeper
 * folder, and passes them to run_to_end, which starts the process, feeds its input and gathers
 * both output streams through collect under a time limit. The answer is the last line of standard
 * output that parses as JSON; on failure the words come from standard error.
 */
#include "kept/helper_run.h"

#include <poll.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/json.h"
#include "base/utf8.h"
#include "helper/process.h"
#include "helper/shipped.h"
#include "kept/folder.h"

namespace kept {

using nlohmann::json;

namespace {

std::atomic<std::int64_t> limit_ms{30000};

// Collects both streams until the helper itself has exited, then takes what
// is left in the pipes without waiting: a program the helper started may
// hold them open long after it. False when the helper was still running
// once `limit` had passed (it is then killed).
bool collect(helper::process::Started& s, std::string& out_text, std::string& err_text,
             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // poll skips entries with a negative descriptor. That is how a finished pipe, or a process
  // without a pidfd, drops out of the set without moving the others.
  pollfd fds[3] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}, {s.process.pidfd, POLLIN, 0}};
  std::string* into[2] = {&out_text, &err_text};
  int open = 2;
  bool exited = false;
  char buf[16384];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Running out of time after the helper has exited still counts as success: only a leftover
      // holder of the pipes was being read.
      if (exited) return true;
      ::kill(s.process.pid, SIGKILL);
      return false;
    }
    // Without a pidfd the end is looked for every 50 ms.
    int wait = exited ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), s.process.pidfd < 0 ? 50 : left.count()));
    int n = ::poll(fds, 3, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (exited) return true;
      ::kill(s.process.pid, SIGKILL);
      return false;
    }
    // Once it has exited, what is in the pipes is taken and nothing more is awaited.
    if (n == 0 && exited) return true;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are all gone may report only a hang-up. It has to be read as well, or
      // poll would keep returning at once without the pipe being retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // End of stream and a read error are handled alike: the pipe is retired and what was
      // gathered so far is kept.
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(got));
    }
    // From here on poll no longer waits, so the loop goes on only while there are bytes ready in
    // the pipes.
    if (!exited && (fds[2].fd >= 0 ? (fds[2].revents & POLLIN) != 0 : helper::process::ended(s.process))) {
      exited = true;
      fds[2].fd = -1;
    }
  }
  return true;
}

}  // namespace

void set_helper_limit_for_tests(std::chrono::milliseconds limit) { limit_ms = limit.count(); }

std::string trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

base::Result<Ran> run_to_end(const HelperCommand& command, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             const std::optional<std::string>& input) {
  // The program list must not be empty: its first entry is the executable and the rest are leading
  // arguments, placed before the caller's. term_program refuses an empty list.
  std::vector<std::string> argv(command.program.begin() + 1, command.program.end());
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = helper::process::own_environment();
  for (const auto& [name, value] : command.env) helper::process::set(env, name, value);
  for (const auto& [name, value] : extra_env) helper::process::set(env, name, value);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto started = helper::process::start(command.program.front(), argv, cwd, env);
  if (!started) return std::unexpected(started.error());
  // The result of the write is not looked at; the helper's own ending decides the outcome. The
  // input is closed next in any case, so a helper that reads to the end sees the end, even when
  // there was no input.
  if (input) (void)helper::process::write_whole(started->in, *input, std::chrono::seconds(30));
  ::close(started->in);
  Ran ran;
  ran.timed_out = !collect(*started, ran.out, ran.err, std::chrono::milliseconds(limit_ms.load()));
  ::close(started->out);
  ::close(started->err);
  ran.status = helper::process::reap(started->process);
  ran.success = ran.status == "exit status: 0";
  // Ended means that the process exited or died by a signal, with whatever code. Any other status
  // text leaves it false, and run_term then reports that no answer came.
  ran.ended = ran.status.starts_with("exit status: ") || ran.status.starts_with("signal: ");
  return ran;
}

base::Result<HelperCommand> term_program(const app::App& app, const std::optional<std::string>& origin) {
  HelperCommand command;
  if (origin)
    if (auto given = helper_program(app, *origin); given && *given) command = **given;
  // A shipped helper replaces the program found for the origin, but the environment that came with
  // that one stays in the command.
  if (auto shipped = helper::Shipped::find(neighbours().resources, app.version()))
    command.program = {base::utf8::sanitize(shipped->program.string())};
  if (command.program.empty()) return base::fail("Ombrel's helper could not be found in the app.");
  return command;
}

// Walks backwards line by line, so log lines before the answer do no harm. For `log`, newline,
// `{"a":1}`, newline, the first round sees the empty rest after the last newline, and the second
// takes the object. Lines that do not parse are passed over, and nothing is returned once the
// first line has been tried.
std::optional<json> last_json_line(const std::string& output) {
  std::string text = base::utf8::sanitize(output);
  std::size_t end = text.size();
  for (;;) {
    // When the text starts with a newline, `end` reaches 0 and `end - 1` would wrap round to a
    // search of the whole text, so the loop would start over without end.
    std::size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = trimmed(std::string_view(text).substr(from, end - from));
    if (!line.empty())
      if (auto v = base::parse_json(line, "The helper's answer")) return *v;
    if (start == std::string::npos) return std::nullopt;
    end = start;
  }
}

base::Result<json> run_term(const app::App& app, const std::optional<std::string>& origin,
                            const std::vector<std::string>& args, const std::optional<json>& request,
                            const std::optional<std::filesystem::path>& host) {
  auto command = term_program(app, origin);
  if (!command) return std::unexpected(command.error());
  std::vector<std::string> all{"term"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> extra{{"OMBREL_KEEPER_DIR", keeper_folder(app).string()}};
  if (host) extra.emplace_back("OMBREL_VELSAR_HOST", host->string());
  std::optional<std::string> input;
  if (request) input = base::compact(*request);
  auto ran = run_to_end(*command, all, extra, input);
  if (!ran) return base::fail("The helper did not start: {}", ran.error());
  // Comes before the other checks because a helper killed at the limit also has a signal status
  // and would otherwise pass for one that ended by itself. The seconds are rounded up: a limit of
  // 1500 ms is reported as 2 s.
  if (ran->timed_out)
    return base::fail("The helper did not answer: it was still running after {} s, and was ended",
                      (limit_ms.load() + 999) / 1000);
  if (ran->success) {
    if (auto answer = last_json_line(ran->out)) return *answer;
    return base::fail("The helper gave no answer.");
  }
  if (!ran->ended) return base::fail("The helper did not answer: {}", ran->status);
  // A helper that ended without success explains itself on its error stream, and those words
  // become the error as they are; a blank stream gets a fixed sentence.
  std::string words = trimmed(base::utf8::sanitize(ran->err));
  if (words.empty()) return base::fail("The helper could not do that.");
  return base::fail(std::move(words));
}

}  // namespace kept
