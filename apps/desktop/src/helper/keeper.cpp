// The keeper's loop: prepare a copy, clear old ones, run the helper, read
// what it prints, and start it again after a growing pause until stopped.
#include "helper/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "base/thread.h"
#include "helper/copies.h"
#include "helper/inner.h"
#include "helper/lines.h"
#include "helper/process.h"

namespace helper {
namespace {

using namespace std::chrono_literals;

constexpr auto kFailedRetry = 60s;
constexpr auto kPendingRetry = 500ms;
constexpr auto kLongRun = 60s;       // a run longer than this resets the pause
constexpr auto kLongestPause = 60s;  // the pause doubles up to this
constexpr auto kStopAnswer = 2s;
constexpr auto kStopGrace = 6s;      // `stop` kills the helper after this
constexpr auto kRestartGrace = 10s;  // `restart` kills the helper after this
// Once its output has ended and its input is closed, a helper that still
// runs after this is killed, so the keeper never waits for it forever.
constexpr auto kEndGrace = 10s;
constexpr std::size_t kReadBuffer = 8192;

// A thread the keeper cannot do without; failing to make one is fatal.
void spawn_detached(std::string name, std::function<void()> body) {
  try {
    std::thread t = name.empty() ? std::thread(std::move(body))
                                 : base::spawn_named(std::move(name), std::move(body));
    t.detach();
  } catch (const std::system_error&) {
    std::fputs("ombrel-desktop: could not start the helper keeper thread\n", stderr);
    std::abort();
  }
}

// Hands each line of `fd` to `on_line` (see helper/lines.h) until the stream
// ends, or the process has ended and its output is drained.
template <class F>
void read_lines(int fd, const Process& p, F&& on_line) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Lines lines;
  char buf[kReadBuffer];
  bool gone = false;  // the process has ended: read what is there, then stop
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !gone) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {p.pidfd, POLLIN, 0}};
      int r = ::poll(fds, p.pidfd >= 0 ? 2 : 1, -1);
      if (r < 0 && errno != EINTR) break;
      // A process that ended may have left children holding its output open.
      if (r > 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & (POLLIN | POLLHUP))) gone = true;
      continue;
    }
    break;  // end of the stream, a read error, or a drained stream after the end
  }
  lines.finish(on_line);
}

}  // namespace

Prepare copy_installer() {
  return [](const std::filesystem::path& home, const Shipped& shipped) -> Prepared {
    auto folder = install_copy(home, shipped);
    if (!folder) return Failed{folder.error()};
    return Ready{*folder, std::nullopt};
  };
}

Keeper Keeper::make(std::filesystem::path home, Shipped shipped, std::filesystem::path log,
                    OnEvent on_event, Prepare prepare, const base::Clock& clock) {
  auto k = std::make_shared<Inner>(clock);
  k->home = std::move(home);
  k->shipped = std::move(shipped);
  k->log = std::move(log);
  k->on_event = std::move(on_event);
  k->prepare = std::move(prepare);
  return Keeper(std::move(k));
}

Keeper Keeper::front(std::filesystem::path home, Shipped shipped, std::filesystem::path log,
                     OnEvent on_event, Prepare prepare, const base::Clock& clock) {
  Keeper k = make(std::move(home), std::move(shipped), std::move(log), std::move(on_event),
                  std::move(prepare), clock);
  {
    std::lock_guard lock(k.inner_->args_mu);
    k.inner_->args = {"front", "--app"};
  }
  k.inner_->clean_bin = false;
  return k;
}

void Keeper::start() const {
  if (inner_->route) return;
  spawn_detached("helper-keeper", [self = *this] { self.keep(); });
}

void Keeper::set_env(Env env) const {
  std::lock_guard lock(inner_->env_mu);
  inner_->env = std::move(env);
}
Env Keeper::env() const {
  std::lock_guard lock(inner_->env_mu);
  return inner_->env;
}

const std::filesystem::path& Keeper::home() const {
  return inner_->home;
}
const Shipped& Keeper::shipped() const {
  return inner_->shipped;
}
const std::filesystem::path& Keeper::log() const {
  return inner_->log;
}
std::optional<Route> Keeper::route() const {
  return inner_->route;
}
std::optional<std::string> Keeper::program() const {
  std::lock_guard lock(inner_->program_mu);
  return inner_->program;
}
std::vector<std::string> Keeper::args() const {
  std::lock_guard lock(inner_->args_mu);
  return inner_->args;
}

void Inner::close_stdin() {
  std::lock_guard lock(stdin_mu);
  if (stdin_fd >= 0) ::close(stdin_fd);
  stdin_fd = -1;
}

bool Inner::wait_gone(std::optional<pid_t> pid, std::chrono::nanoseconds limit) {
  auto until = clock.monotonic() + limit;
  std::mutex mu;
  std::condition_variable never;  // nothing notifies it: each wait is one look's pause
  for (;;) {
    {
      std::lock_guard lock(child_mu);
      if (!child || (pid && child->pid != *pid) || process::ended(*child)) return true;
    }
    auto now = clock.monotonic();
    if (now >= until) return false;
    std::unique_lock lock(mu);
    clock.wait_until(lock, never, std::min(until, now + std::chrono::milliseconds(100)));
  }
}

void Inner::pause(std::chrono::nanoseconds span) {
  const auto until = clock.monotonic() + span;
  std::unique_lock lock(pause_mu);
  while (!stopping && !clock.wait_until(lock, pause_cv, until)) {
  }
}

void Inner::set_stopping() {
  {
    std::lock_guard lock(pause_mu);
    stopping = true;
  }
  pause_cv.notify_all();
}

void Inner::kill_child(std::optional<pid_t> pid) {
  std::lock_guard lock(child_mu);
  if (child && (!pid || child->pid == *pid)) ::kill(child->pid, SIGKILL);
}

namespace {

// A helper started by `launch`, and whether a restart was asked for while it
// was being started: it has the copy and environment from before that.
struct Launched {
  base::Result<process::Started> started;
  bool restart_asked = false;
};

// Starts the helper and makes it known to requests and to `stop` in one step
// under `launch_mu`; nothing once a stop has begun, nor when a restart was
// asked for since this start began: the keeper then begins it again at once.
std::optional<Launched> launch(Inner& k, const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  std::lock_guard launching(k.launch_mu);
  if (k.stopping) return std::nullopt;
  {
    std::lock_guard lock(k.child_mu);
    if (std::exchange(k.restart_asked, false)) {
      k.restart_now = true;
      return std::nullopt;
    }
  }
  auto started = process::start(program, args, k.home, env);
  if (!started) return Launched{std::move(started)};
  {
    std::lock_guard lock(k.stdin_mu);
    if (k.stdin_fd >= 0) ::close(k.stdin_fd);
    k.stdin_fd = started->in;
  }
  std::lock_guard lock(k.child_mu);
  k.child = started->process;  // a left-over could only be one already reaped: it is replaced
  k.starting = false;
  return Launched{std::move(started), std::exchange(k.restart_asked, false)};
}

// One run of the helper from the ready folder `folder`.
void run_once(const Keeper& self, Inner& k, const std::filesystem::path& folder,
              const std::optional<std::string>& hold) {
  auto program = folder / "ombrel";
  {
    std::lock_guard lock(k.program_mu);
    k.program = program.string();
  }
  std::vector<std::string> args;
  {
    std::lock_guard lock(k.args_mu);
    args = k.args;
  }
  auto env = process::own_environment();
  std::error_code ec;
  if (auto toast = folder / "tostary"; std::filesystem::is_regular_file(toast, ec))
    process::set(env, "OMBREL_APP_TOAST", toast.string());
  process::set(env, "OMBREL_APP_VERSION", k.shipped.version);
  process::set(env, "OMBREL_APP_BUILD", k.shipped.app_build);
  process::set(env, "OMBREL_APP_LINK", "1");
  process::set(env, "OMBREL_APP_HOLD", hold);
  process::set(env, "BUN_BE_BUN", std::nullopt);
  auto key = gatekeeper();
  process::set(env, "OMBREL_KEY_PATH", key ? std::optional(key->string()) : std::nullopt);
  {
    std::lock_guard lock(k.env_mu);
    for (const auto& [name, value] : k.env) process::set(env, name, value);
  }

  auto launched = launch(k, program, args, env);
  if (!launched) return;  // stopped or restarted while the copy was prepared: nothing starts
  auto& started = launched->started;
  if (!started) {
    k.write_log(
        fmt::format("keeper: the helper did not start: {}", applog::outside(started.error())));
    return;
  }
  if (launched->restart_asked) self.restart();
  Process proc = started->process;
  spawn_detached("", [log = k.log, fd = started->err] { applog::copy_helper_stderr(log, fd); });

  read_lines(started->out, proc, [&](const Line& line) {
    if (line.kind == Line::Kind::TooLong) {
      k.write_log(fmt::format(
          "keeper: the helper wrote a line longer than {} bytes; it was passed over: {}", kMaxLine,
          logged(line.text, line.length)));
      return;
    }
    if (line.kind == Line::Kind::NotUtf8) {
      k.write_log("keeper: the helper wrote a line that is not UTF-8 text; it was passed over: " +
                  logged(line.text, line.length));
      return;
    }
    auto parsed = base::parse_json(line.text, "The helper's line");
    if (!parsed) {
      k.write_log("helper said (not a line of ours): " + logged(line.text, line.length));
      return;
    }
    k.dispatch(*parsed);
  });

  ::close(started->out);
  k.close_stdin();  // tells the helper that the app has let go
  if (!k.wait_gone(proc.pid, kEndGrace)) k.kill_child(proc.pid);
  std::optional<Process> mine;
  {
    std::lock_guard lock(k.child_mu);
    mine.swap(k.child);
  }
  std::string end = mine ? process::reap(*mine) : "gone";
  k.write_log(fmt::format("keeper: the helper ended ({})", end));
}

}  // namespace

void Keeper::keep() const {
  Inner& k = *inner_;
  auto delay = std::chrono::nanoseconds(1s);
  // A start is under way from its prepare step until its helper is known.
  auto starting = [&k](bool now) {
    std::lock_guard lock(k.child_mu);
    k.starting = now;
    if (!now) k.restart_asked = false;
  };
  while (!k.stopping) {
    starting(true);
    Prepared prepared = k.prepare(k.home, k.shipped);
    if (auto* failed = std::get_if<Failed>(&prepared)) {
      k.write_log("keeper: " + applog::outside(failed->why));
      k.change_state([&](HelperState& s) {
        s.state = "failed";
        s.detail = failed->why;
      });
      starting(false);
      k.pause(kFailedRetry);
      continue;
    }
    if (auto* pending = std::get_if<Pending>(&prepared)) {
      k.change_state([&](HelperState& s) {
        s.state = "starting";
        s.detail = pending->why;
      });
      starting(false);
      k.pause(kPendingRetry);
      continue;
    }
    auto& ready = std::get<Ready>(prepared);
    if (k.clean_bin) {
      std::error_code ec;
      std::filesystem::directory_iterator it(k.home / "bin", ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = it->path();
        std::error_code e;
        if (std::filesystem::equivalent(entry, ready.folder, e)) continue;
        if (!std::filesystem::is_directory(it->symlink_status(e))) continue;
        if (!std::filesystem::is_regular_file(entry / ".whole", e))
          continue;  // still being written
        if (in_use(entry)) continue;
        std::filesystem::remove_all(entry, e);
      }
    }
    if (ready.hold) k.write_log("keeper: the helper starts held: " + applog::outside(*ready.hold));

    auto began = k.clock.monotonic();
    run_once(*this, k, ready.folder, ready.hold);
    starting(false);  // when no helper came of it
    k.answer_all_stopped();
    if (k.stopping) break;
    k.change_state([](HelperState& s) {
      s.state = "starting";
      s.working = 0;
    });
    if (k.clock.monotonic() - began > kLongRun) delay = 1s;
    if (k.restart_now.exchange(false)) continue;
    k.pause(delay);
    delay = 2 * std::min(delay, std::chrono::nanoseconds(kLongestPause / 2));
  }
  k.change_state([](HelperState& s) { s.state = "stopped"; });
}

void Keeper::stop() const {
  Inner& k = *inner_;
  if (k.route) return;
  {
    std::lock_guard launching(k.launch_mu);
    k.set_stopping();
  }
  (void)request(nlohmann::json{{"cmd", "stop"}}, kStopAnswer);
  k.close_stdin();
  if (!k.wait_gone(std::nullopt, kStopGrace)) k.kill_child(std::nullopt);
}

void Keeper::restart() const {
  // Which helper to restart is decided now: one asked for during a pause
  // must not land on the helper that the pause's end starts.
  std::optional<pid_t> pid;
  if (!inner_->route) {
    std::lock_guard lock(inner_->child_mu);
    if (inner_->child)
      pid = inner_->child->pid;
    else if (inner_->starting)
      inner_->restart_asked = true;  // the start under way sees to it
    if (!pid) return;
  }
  spawn_detached("", [self = *this, pid] {
    Inner& k = *self.inner_;
    if (k.route) {
      (void)self.request(nlohmann::json{{"cmd", "restart"}}, std::chrono::seconds(5));
      return;
    }
    {
      std::lock_guard lock(k.child_mu);
      if (!k.child || k.child->pid != *pid) return;  // it ended by itself meanwhile
      k.restart_now = true;
    }
    (void)self.request(nlohmann::json{{"cmd", "stop"}}, kStopAnswer);
    if (!k.wait_gone(pid, kRestartGrace)) k.kill_child(pid);
  });
}

}  // namespace helper
