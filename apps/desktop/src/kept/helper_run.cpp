#include "kept/helper_run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "base/utf8.h"
#include "helper/process.h"
#include "helper/shipped.h"
#include "kept/folder.h"

namespace kept {

using nlohmann::json;

namespace {

// Reads both streams to their ends, so a helper that writes much to either
// never stalls on a full pipe.
void collect(int out, int err, std::string& out_text, std::string& err_text) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {&out_text, &err_text};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

std::string trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

base::Result<Ran> run_to_end(const HelperCommand& command, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             const std::optional<std::string>& input) {
  std::vector<std::string> argv(command.program.begin() + 1, command.program.end());
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = helper::process::own_environment();
  for (const auto& [name, value] : command.env) helper::process::set(env, name, value);
  for (const auto& [name, value] : extra_env) helper::process::set(env, name, value);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto started = helper::process::start(command.program.front(), argv, cwd, env);
  if (!started) return std::unexpected(started.error());
  if (input) (void)helper::process::write_whole(started->in, *input, std::chrono::seconds(30));
  ::close(started->in);
  Ran ran;
  collect(started->out, started->err, ran.out, ran.err);
  ::close(started->out);
  ::close(started->err);
  ran.status = helper::process::reap(started->process);
  ran.success = ran.status == "exit status: 0";
  ran.ended = ran.status.starts_with("exit status: ") || ran.status.starts_with("signal: ");
  return ran;
}

base::Result<HelperCommand> term_program(const app::App& app, const std::optional<std::string>& origin) {
  HelperCommand command;
  if (origin)
    if (auto given = helper_program(app, *origin); given && *given) command = **given;
  if (auto shipped = helper::Shipped::find(neighbours().resources, app.version()))
    command.program = {base::utf8::sanitize(shipped->program.string())};
  if (command.program.empty()) return base::fail("Ombrel's helper could not be found in the app.");
  return command;
}

std::optional<json> last_json_line(const std::string& output) {
  std::string text = base::utf8::sanitize(output);
  std::size_t end = text.size();
  for (;;) {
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
  if (ran->success) {
    if (auto answer = last_json_line(ran->out)) return *answer;
    return base::fail("The helper gave no answer.");
  }
  if (!ran->ended) return base::fail("The helper did not answer: {}", ran->status);
  std::string words = trimmed(base::utf8::sanitize(ran->err));
  if (words.empty()) return base::fail("The helper could not do that.");
  return base::fail(std::move(words));
}

}  // namespace kept
