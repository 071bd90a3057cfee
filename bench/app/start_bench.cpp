// Start of the real ombrel-desktop to the first page shown in its main window,
// beside a bare WebKitGTK window (this program with --bare) loading the same
// page from the same stand-in server, in the same run.
//
//   app_start_bench <ombrel-desktop>   runs both, APP_BENCH_RUNS times each
//   app_start_bench --bare <url>       the bare window: one GTK window, one web view
//   app_start_bench --bare <url> <drawer url>
//                                      the same with a second view laid over the
//                                      window's lower part, as the app lays its
//                                      drawer over the page (the memory bench)
//
// The server here answers the app file and one page, with the root element
// by which the app knows a page of its server. The page asks the server
// for "/shown" two animation frames after its first layout, that is once a
// frame with it has been drawn; the server takes the time of that request.
// Each start is timed from just before the fork to that request, with the
// steady clock, so both windows are measured the same way. Every start has
// fresh home, data and XDG folders; the app's prefs name the server, as after
// the person chose it. Writes app.jsonl into $BENCH_RESULTS when that is set.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: its X11 names would clash with the HTTP library's.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Ombrel</title>
<style>body{font:16px sans-serif;margin:2em}</style></head>
<body><div id="root"><h1>Ombrel</h1><p>The first page of this server.</p></div>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => fetch('/shown', { cache: 'no-store' })));
</script></body></html>
)";

// A web view drawn as the app draws its own: unaccelerated on an X screen
// that no compositor redirects.
GtkWidget* new_view() {
  GtkWidget* view = webkit_web_view_new();
  GdkScreen* screen = gdk_screen_get_default();
  if (GDK_IS_X11_DISPLAY(gdk_screen_get_display(screen)) && !gdk_screen_is_composited(screen))
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

// Each view is made on its own, unrelated to the other, so each has a web
// process of its own, as the app's page and drawer have.
int bare(const char* url, const char* drawer_url) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ombrel");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = new_view();
  if (drawer_url) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    GtkWidget* drawer = new_view();
    gtk_widget_set_valign(drawer, GTK_ALIGN_END);
    gtk_widget_set_size_request(drawer, -1, 320);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), drawer);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(drawer), drawer_url);
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The stand-in server: the app file, the page, and the time of each "/shown".
class Server {
 public:
  Server() {
    server_.Get("/ombrel-app.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ombrel":1,"name":"Bench","web":"/","api":"/api","anonKey":"k","app":{}})",
                      "application/json");
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.Get("/shown", [this](const httplib::Request&, httplib::Response& res) {
      auto now = Clock::now();
      {
        std::lock_guard lock(mu_);
        if (!shown_) shown_ = now;
      }
      shown_cv_.notify_all();
      res.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      std::fprintf(stderr, "app bench: no port for the server\n");
      std::exit(1);
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void arm() {
    std::lock_guard lock(mu_);
    shown_.reset();
  }
  std::optional<Clock::time_point> wait_shown(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    shown_cv_.wait_for(lock, limit, [this] { return shown_.has_value(); });
    return shown_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable shown_cv_;
  std::optional<Clock::time_point> shown_;
};

// Starts `argv` in a process group of its own with exactly `env` (plus the display).
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  for (const char* name : {"DISPLAY", "XAUTHORITY"})
    if (const char* value = std::getenv(name)) strings.push_back(std::string(name) + "=" + value);
  std::vector<char*> args, envp;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Ends the started program (the app runs its quit on SIGTERM), then whatever
// is left of its process group.
void end(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  auto limit = Clock::now() + 15s;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(-pid, SIGKILL);
}

struct Run {
  std::string self, app;
  Server& server;

  // Milliseconds from the start of the program to the page's "/shown".
  double once(bool ours) {
    char tmpl[] = "/tmp/ombrel-app-bench-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    for (const char* d : {"data", "home", "config", "cache", "share", "run", "person"})
      fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    std::ofstream(root / "data" / "prefs.json")
        << R"({"server":")" << server.origin() << R"(","autostartSet":true})";
    std::map<std::string, std::string> env = {
        {"HOME", (root / "person").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_DATA_HOME", (root / "share").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"PATH", "/usr/bin:/bin"}};
    std::vector<std::string> argv;
    if (ours) {
      env["OMBREL_APP_DATA"] = (root / "data").string();
      env["OMBREL_HOME"] = (root / "home").string();
      argv = {app};
    } else {
      argv = {self, "--bare", server.origin() + "/"};
    }
    server.arm();
    auto start = Clock::now();
    pid_t pid = spawn(argv, env);
    auto shown = server.wait_shown(60s);
    end(pid);
    if (!shown) {
      std::fprintf(stderr, "app bench: %s showed no page within 60 s; its log:\n",
                   ours ? "ombrel-desktop" : "the bare window");
      std::ifstream log(root / "data" / "ombrel-app.log");
      std::string line;
      while (std::getline(log, line)) std::fprintf(stderr, "  %s\n", line.c_str());
      fs::remove_all(root);
      std::exit(1);
    }
    fs::remove_all(root);
    return std::chrono::duration<double, std::milli>(*shown - start).count();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--bare")
    return bare(argv[2], argc == 4 ? argv[3] : nullptr);
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_start_bench <ombrel-desktop> | --bare <url> [<drawer url>]\n");
    return 2;
  }
  int runs = 15;
  if (const char* n = std::getenv("APP_BENCH_RUNS")) runs = std::max(1, std::atoi(n));
  Server server;
  Run run{fs::canonical("/proc/self/exe").string(), fs::absolute(argv[1]).string(), server};

  // One start of each first, so both find the libraries in the page cache.
  run.once(true);
  run.once(false);
  std::vector<double> ours, peer;
  for (int i = 0; i < runs; ++i) {
    // Turn about, so neither always follows the other.
    bool first = i % 2 == 0;
    (first ? ours : peer).push_back(run.once(first));
    (first ? peer : ours).push_back(run.once(!first));
  }

  struct Row {
    const char* what;
    double ours, peer;
  } rows[] = {
      {"median", median(ours), median(peer)},
      {"min", *std::min_element(ours.begin(), ours.end()), *std::min_element(peer.begin(), peer.end())},
  };
  std::printf("start to the first page shown, %d starts each:\n", runs);
  std::printf("  %-6s  %10s  %10s  %6s\n", "", "app ms", "bare ms", "ratio");
  for (const auto& r : rows)
    std::printf("  %-6s  %10.1f  %10.1f  %6.2f\n", r.what, r.ours, r.peer, r.ours / r.peer);
  if (const char* dir = std::getenv("BENCH_RESULTS")) {
    std::ofstream out(fs::path(dir) / "app.jsonl");
    for (const auto& r : rows)
      out << nlohmann::json{{"measure", "app: start to the first page shown (" +
                                            std::string(r.what) + " of " +
                                            std::to_string(runs) + " starts)"},
                            {"ours", r.ours},
                            {"peer", r.peer},
                            {"peer_name", "bare WebKitGTK window"},
                            {"unit", "ms"}}
                 .dump()
          << '\n';
  }
  return 0;
}
