#include "main/start.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/marks.h"
#include "app/restart.h"
#include "bridge/checked.h"
#include "config/config.h"
#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "framework/plugins/dialog.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/updater.h"
#include "http/http.h"
#include "http/whole.h"
#include "identity/identity.h"
#include "main/bodies.h"
#include "main/invoke_handler.h"
#include "main/run_events.h"
#include "main/setup.h"
#include "menu/menu.h"
#include "runtime/executor.h"
#include "update/install.h"
#include "windows/main_window.h"
#include "windows/rules.h"

namespace desktop_main {

namespace {

// The app's tasks run on the run-time: its task pool, or its blocking pool
// for work that waits.
class RuntimeTasks final : public app::Tasks {
 public:
  void task(app::Job job) override { runtime::Runtime::shared().spawn(std::move(job)); }
  void blocking(app::Job job) override {
    runtime::Runtime::shared().spawn_blocking(std::move(job));
  }
};

// The updater's requests go through the app's one HTTP client, following
// redirects as release downloads often are; no answer may be larger than
// the largest release archive. A request gives up only once nothing has come
// for `stall`, however slow the link, and one cut short is taken up where it
// stopped (the updater checks the whole archive's signature).
base::Result<framework::plugins::FetchAnswer> update_fetch(const std::string& url,
                                                           std::chrono::milliseconds stall) {
  http::Request request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(0);
  request.stall = stall;
  request.follow_redirects = true;
  request.max_redirects = 10;
  request.max_body = update::settings::kMaxArchive;
  auto answer = http::get_whole(request);
  if (!answer) return base::fail(answer.error().text);
  return framework::plugins::FetchAnswer{answer->status, std::move(answer->body)};
}

// SIGTERM and SIGINT end the app from outside, through the loop, as an exit
// request with a code; SIGHUP is caught and dropped. A caught signal's
// handler is reset by exec, so the helpers the app starts keep the default
// dispositions (an ignored or blocked signal would be inherited).
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  if (number == SIGHUP) return;
  char byte = static_cast<char>(number);
  (void)!write(signal_pipe[1], &byte, 1);
}

void end_from_outside_on_signals(std::weak_ptr<framework::App> handle) {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
  std::thread([handle] {
    char byte;
    while (read(signal_pipe[0], &byte, 1) == 1) {
      auto app = handle.lock();
      if (!app) return;
      app->run_on_main([app] { app->exit(0); });
    }
  }).detach();
}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

// A restart starts the running program itself again, with the same arguments.
std::vector<std::string> restart_args(int argc, char** argv) {
  auto args = arguments(argc, argv);
  if (auto program = app::running_program(); program && !args.empty()) args[0] = *program;
  return args;
}

// The deep-link schemes of the configuration ("ombrel").
std::vector<std::string> link_schemes(const nlohmann::ordered_json& plugins) {
  std::vector<std::string> out;
  auto settings = plugins.value("deep-link", nlohmann::ordered_json::object());
  for (const auto& s : settings.value("desktop", nlohmann::ordered_json::object())
                           .value("schemes", nlohmann::ordered_json::array()))
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// Ends the process once threads run (plug-ins, the run-time, the web
// engine's own): output is flushed, static destructors are not run.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

int start(int argc, char** argv, bool self_test) {
  OPENSSL_init_ssl(0, nullptr);
  // Every connection, pipe and watched file costs a descriptor; the soft
  // limit a desktop session starts with is far below what the system allows.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Nothing may run before the Ombrel home is known: every folder of the app
  // derives from it.
  auto home = identity::ombrel_home();
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    return 2;
  }
  app::wait_for_previous(config::record().version);
  bool hidden = false;
  for (int i = 0; i < argc && !hidden; ++i) hidden = std::string_view(argv[i]) == "--hidden";

  const auto& record = config::record();
  auto managed = std::make_shared<desktop_main::Managed>();

  // The second start of the app hands its arguments over and ends; the
  // running one shows its main window and opens the links it was given.
  bool first = true;
  framework::plugins::DeepLink* deep_links = nullptr;
  auto socket = framework::plugins::SingleInstance::default_socket(record.identifier);
  // Started into an update by an app that handed the instance on.
  int handed = app::handed_lock();
  const auto acquire = [&] {
    return socket ? framework::plugins::SingleInstance::acquire(
                        *socket, arguments(argc, argv),
                        [managed, &deep_links](std::vector<std::string> args, std::string) {
                          if (auto app = managed->app()) windows::show_main(app);
                          if (deep_links) deep_links->open(args);
                        },
                        first, std::exchange(handed, -1))
                  : std::unexpected(socket.error());
  };
  auto single = acquire();
  // Started into an update by an older app, which still holds the instance.
  if (single && !first && app::hand_over_to_an_older_app()) single = acquire();
  if (single && !first) return 0;
  // Another instance runs, but did not take this start's arguments: this
  // start ends rather than run a second app on the same folders.
  if (!single && !first) {
    std::fprintf(stderr,
                 "Ombrel is already running, but it did not take this start's request. %s. This "
                 "start ends.\n",
                 single.error().c_str());
    return 1;
  }
  // Without the socket this start runs on its own rather than not at all.
  if (!single) std::fprintf(stderr, "ombrel-desktop: %s\n", single.error().c_str());
  // Without a display the app cannot be built: one line, no abort.
  if (auto display = framework::App::open_display(); !display) {
    std::fprintf(stderr, "Ombrel could not start: %s\n", display.error().c_str());
    return 1;
  }

  std::vector<std::unique_ptr<framework::Plugin>> plugins;
  if (single) plugins.push_back(std::move(*single));
  std::string program = app::running_program().value_or(argv[0]);
  auto links = std::make_unique<framework::plugins::DeepLink>(
      link_schemes(record.plugins),
      framework::plugins::DeepLink::Entry{framework::plugins::DeepLink::default_folder(),
                                          record.identifier,
                                          record.product_name,
                                          {program}});
  links->set_current(links->links_in(arguments(argc, argv)));
  deep_links = links.get();
  plugins.push_back(std::move(links));
  plugins.push_back(std::make_unique<framework::plugins::Updater>(
      record.plugins.value("updater", nlohmann::ordered_json::object()).dump(), record.version,
      update_fetch,
      [](std::string_view archive) { return update::swap_in(update::install_folder(), archive); }));
  plugins.push_back(std::make_unique<framework::plugins::Opener>(windows::opener_program()));
  plugins.push_back(std::make_unique<framework::plugins::Dialog>());
  plugins.push_back(std::make_unique<framework::plugins::Autostart>(
      framework::plugins::Autostart::default_folder(), record.identifier, record.product_name,
      std::vector<std::string>{program, "--hidden"}));

  auto context = config::create_context_or_exit(
      [] { return config::build_context(std::make_shared<embedded::Table>(embedded::pages())); });

  // Async page commands run as tasks of the app's run-time.
  static runtime::CommandExecutor executor(runtime::Runtime::shared());
  static const desktop_main::Bodies bodies = desktop_main::bodies();
  static const desktop_main::Dispatcher dispatcher(bodies, executor);

  framework::Hooks hooks;
  // The remote-origin rule holds for every allowed call, the framework's own too.
  hooks.check = bridge::checked([](const framework::Invoke&) { return false; });
  hooks.invoke = [managed](const framework::Invoke& call) {
    return desktop_main::invoke_handler(dispatcher, managed, call);
  };
  hooks.setup = [managed, box = desktop_main::SetupBox{.home = *home,
                                                       .hidden = hidden,
                                                       .self_test = self_test,
                                                       .tasks = std::make_shared<RuntimeTasks>(),
                                                       .args = restart_args(argc, argv)}](
                    framework::App& app) mutable {
    desktop_main::setup(std::move(box), app.shared_from_this(), *managed);
  };
  hooks.menu_event = [managed](framework::App&, const std::string& id) {
    if (auto app = managed->app()) menu::chosen(app, id);
  };
  hooks.run_event = [managed](framework::App&, const framework::RunEvent& event) {
    desktop_main::on_run_event(*managed, event);
  };
  hooks.page_process_ended = [managed](framework::App& app, const std::string& label) {
    desktop_main::on_page_process_ended(*managed, app, label);
  };
  hooks.log = [managed](const std::string& line) {
    if (auto app = managed->app()) app->log(line);
  };

  auto app = framework::App::build(std::move(context), std::move(hooks), std::move(plugins));
  if (!app) {
    std::fprintf(stderr, "Ombrel could not start: %s\n", app.error().c_str());
    end_process(1);
  }
  end_from_outside_on_signals(*app);
  (*app)->run();
}

}  // namespace desktop_main
