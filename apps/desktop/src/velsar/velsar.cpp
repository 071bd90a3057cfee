/*
 * Finds a running Velsar through its control file, starts the program when there is none, and asks
 * it over HTTP on the loopback address to open a kept session's socket. `kept_velsar` makes the
 * quick checks and hands the rest to the blocking pool, where `open_in_velsar` loops over
 * `running`, `start` and `ask` until the session is open, an error comes back or the wait runs
 * out. The control file is read again in every round, because a freshly started companion has yet
 * to write its address and token. The sole state shared between calls is the wait limit.
 */
#include "velsar/velsar.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "http/http.h"
#include "keeper/dir.h"
#include "kept/folder.h"
#include "kept/host.h"
#include "kept/on_blocking.h"
#include "kept/place.h"
#include "kept/terms.h"
#include "settings/paths.h"

extern char** environ;

namespace velsar {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr auto kRequestTime = std::chrono::seconds(8);
constexpr auto kPause = std::chrono::milliseconds(300);
// Atomic because the waiting loop reads it on the blocking pool while a test may set it from
// another thread.
std::atomic<std::int64_t> wait_ms{20000};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

http::Request request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = kRequestTime;
  // With redirects and the proxy off, the request goes straight to the loopback port and its
  // bearer token is not carried on to another host.
  r.follow_redirects = false;
  r.use_proxy = false;
  return r;
}

bool lists_open_kept(const json& answer) {
  // Each key is checked before it is read, since `[]` on a const object needs the key to exist. A
  // discarded parse is no object and ends here too.
  if (!answer.is_object() || !answer.contains("tools") || !answer["tools"].is_array()) return false;
  for (const auto& t : answer["tools"])
    if (t.is_object() && t.contains("name") && t["name"] == "open_kept") return true;
  return false;
}

}  // namespace

void set_wait_for_tests(std::chrono::milliseconds wait) { wait_ms = wait.count(); }

std::optional<fs::path> control_folder() {
  if (auto v = env("VSL_CONFIG_DIR")) return fs::path(*v);
  return vsl_settings::standard_folder();
}

bool loopback_url(const std::string& url) {
  constexpr std::string_view head = "http://127.0.0.1:";
  if (url.size() <= head.size() || url.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = head.size(); i < url.size(); ++i)
    if (url[i] < '0' || url[i] > '9') return false;
  return true;
}

std::optional<Control> running() {
  auto folder = control_folder();
  if (!folder) return std::nullopt;
  std::ifstream in(*folder / "ai.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken or half-written JSON gives a discarded value, which is no object,
  // so the companion counts as not running and the caller may try again.
  json doc = json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto url = doc.find("url"), token = doc.find("token"), pid = doc.find("pid");
  if (url == doc.end() || !url->is_string() || token == doc.end() || !token->is_string() ||
      pid == doc.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFull)
    return std::nullopt;
  Control c{url->get<std::string>(), token->get<std::string>(), static_cast<std::uint32_t>(pid->get<std::uint64_t>())};
  // A pid of 0 must be refused before the signal below: `kill` would take it as the caller's own
  // process group and succeed.
  if (!loopback_url(c.url) || c.token.empty() || c.pid == 0) return std::nullopt;
  // Signal 0 delivers nothing and just tests that the process can be signalled. A control file
  // left behind by an ended process fails here; so does a process this user may not signal.
  if (::kill(static_cast<pid_t>(c.pid), 0) != 0) return std::nullopt;
  return c;
}

base::Status start(const fs::path& program) {
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  // Descriptors 0 to 2 are opened on the null device, or the child would inherit the desktop's own
  // input and output.
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int err = 0;
  {
    auto starting = base::starting_process();
    err = posix_spawn(&pid, path.c_str(), &files, &attr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // `posix_spawn` returns its error number instead of setting `errno`.
  if (err != 0) return base::fail("Velsar did not start: {}", std::strerror(err));
  try {
    // Until it is waited for, an ended child stays a zombie that signal 0 still reaches, and
    // `running` would take it for a live companion. The loop repeats a wait that a signal
    // interrupted.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The child is then left unwaited; it still runs.
  }
  return {};
}

base::Result<Asked> ask(const Control& control, const std::string& socket,
                        const std::optional<std::string>& title) {
  // The tool list is fetched first and without the token, so a companion that lacks `open_kept`
  // gets a clear message and no call.
  auto tools = http::send(request("GET", control.url + "/tools"));
  if (!tools) return base::fail("Velsar did not answer: {}", tools.error().text);
  json listed = json::parse(tools->body, nullptr, false);
  if (listed.is_discarded()) return base::fail("Velsar did not answer: its tools are not JSON");
  if (!lists_open_kept(listed))
    return base::fail("This Velsar cannot open Ombrel's terminals yet: it needs a newer Velsar.");
  auto open = request("POST", control.url + "/v1/call");
  open.headers = {{"authorization", "Bearer " + control.token}, {"content-type", "application/json"}};
  open.body = json{{"tool", "open_kept"},
                   {"args", {{"sock", socket}, {"title", title ? json(*title) : json(nullptr)}, {"from", "ombrel"}}}}
                  .dump();
  auto answer = http::send(open);
  if (!answer) return base::fail("Velsar did not answer: {}", answer.error().text);
  if (answer->status == 200) return Asked::Opened;
  // 503 is the one refusal that lets the caller try again; the other statuses end the command,
  // with the companion's own error text when the body has one.
  if (answer->status == 503) return Asked::NotReady;
  json body = json::parse(answer->body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    return base::fail("Velsar said: {}", body["error"].get<std::string>());
  return base::fail("Velsar said no ({}).", answer->status);
}

namespace {

// Asks the companion to open session `id`, starting it first when it is not
// running, and waits for it to say so.
base::Status open_in_velsar(app::App& app, std::uint32_t id) {
  auto socket = kept::socket_of(app, id);
  if (!vsl_keeper::dir::has(kept::keeper_folder(app), id)) return base::fail("That shell is gone.");
  auto title = kept::title_of(id);
  auto program = kept::velsar_program();
  if (!program)
    return base::fail("No Velsar here can open Ombrel's terminals: it needs Velsar 0.12.9 or newer installed.");
  // The steady clock keeps the limit right when the wall clock is set during the wait.
  auto since = std::chrono::steady_clock::now();
  bool started = false;
  for (;;) {
    if (auto control = running()) {
      auto asked = ask(*control, socket.string(), title);
      // An error from `ask` ends the command at once, even with time left. `NotReady` falls
      // through to the pause and the next round.
      if (!asked) return std::unexpected(asked.error());
      if (*asked == Asked::Opened) {
        app.log(fmt::format("kept: shell {} opened in Velsar", id));
        return {};
      }
    } else if (!started) {
      if (auto ok = start(*program); !ok) return ok;
      // One start per command: later rounds just wait for the control file to name a live process.
      started = true;
    }
    // Checked after the attempt, so even a limit of 0 gives one try, and a round begun just before
    // the limit may overrun it by the time its requests take.
    if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(wait_ms.load()))
      return base::fail("Velsar did not open in time.");
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

void kept_velsar(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                 desktop_main::Reply reply) {
  auto place = kept::place_of(caller);
  if (!place) return reply.reject(place.error());
  // The caller's place must own the session before anything is started for it. These checks answer
  // at once, before the reply moves to the blocking pool.
  if (auto mine = kept::owned(app, *place, id); !mine) return reply.reject(mine.error());
  if (auto why = kept::available()) return reply.reject(*why);
  // Starting the companion and waiting for it pauses: the blocking pool's.
  kept::answer_on_blocking(app, std::move(reply), [&app, id] { return open_in_velsar(app, id); });
}

}  // namespace velsar
