// Stands in for the helper program in the gatekeeper's tests. It performs the
// actions named by its arguments in order and reports on standard output:
//   env          "env NAME=VALUE" per variable, then "fds 0 1 2 …" (open descriptors)
//   req:TEXT     sends TEXT and a line feed on the key channel, prints "reply LINE" or "reply-eof"
//   send:TEXT    sends TEXT as it is
//   read         prints the next reply line, or "reply-eof"
//   signals      counts SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGUSR2, printing "ready" first
//                and "sig N" for each one taken, until SIGUSR1 ("sig 10") ends the action
//   touch:PATH   creates the file PATH
//   groups       prints "groups pid P ppid Q pgrp G fg F" (F: the terminal's foreground group, or
//   -1) exit:N       exits with status N die:N        ends by signal N
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace {

volatile sig_atomic_t g_counts[NSIG];

void count(int sig) {
  g_counts[sig] = g_counts[sig] + 1;
}

void say(const std::string& line) {
  std::string out = line + "\n";
  if (::write(1, out.data(), out.size()) < 0) std::exit(90);
}

std::string g_buffered;

void print_reply() {
  for (;;) {
    std::size_t lf = g_buffered.find('\n');
    if (lf != std::string::npos) {
      say("reply " + g_buffered.substr(0, lf));
      g_buffered.erase(0, lf + 1);
      return;
    }
    char buf[4096];
    ssize_t n = ::read(3, buf, sizeof buf);
    if (n <= 0) {
      say("reply-eof");
      return;
    }
    g_buffered.append(buf, static_cast<std::size_t>(n));
  }
}

void send(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(3, text.data(), text.size());
    if (n <= 0) {
      say("send-failed");
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void report_environment() {
  for (char** e = environ; *e; ++e) say(std::string("env ") + *e);
  std::string fds = "fds";
  DIR* d = ::opendir("/proc/self/fd");
  std::string list[64];
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
    if (n < 64) list[n++] = e->d_name;
  }
  ::closedir(d);
  // readdir order is not numeric; sort the few entries by number.
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (std::atoi(list[j].c_str()) < std::atoi(list[i].c_str())) std::swap(list[i], list[j]);
    }
  }
  for (int i = 0; i < n; ++i) fds += " " + list[i];
  say(fds);
}

void take_signals() {
  const int counted[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
  sigset_t block, none;
  sigemptyset(&block);
  sigemptyset(&none);
  struct sigaction sa {};
  sa.sa_handler = count;
  for (int sig : counted) {
    sigaddset(&block, sig);
    ::sigaction(sig, &sa, nullptr);
  }
  ::sigprocmask(SIG_BLOCK, &block, nullptr);
  say("ready");
  for (;;) {
    ::sigsuspend(&none);
    bool done = false;
    for (int sig = 1; sig < NSIG; ++sig) {
      while (g_counts[sig] > 0) {
        g_counts[sig] = g_counts[sig] - 1;
        say("sig " + std::to_string(sig));
        done = done || sig == SIGUSR1;
      }
    }
    if (done) break;
  }
  ::sigprocmask(SIG_UNBLOCK, &block, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed key channel shows as a failed send
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "env") {
      report_environment();
    } else if (a.starts_with("req:")) {
      send(std::string(a.substr(4)) + "\n");
      print_reply();
    } else if (a.starts_with("send:")) {
      send(a.substr(5));
    } else if (a == "read") {
      print_reply();
    } else if (a == "groups") {
      say("groups pid " + std::to_string(::getpid()) + " ppid " + std::to_string(::getppid()) +
          " pgrp " + std::to_string(::getpgrp()) + " fg " + std::to_string(::tcgetpgrp(0)));
    } else if (a == "signals") {
      take_signals();
    } else if (a.starts_with("touch:")) {
      ::close(::open(std::string(a.substr(6)).c_str(), O_CREAT | O_WRONLY, 0644));
    } else if (a.starts_with("exit:")) {
      return std::atoi(a.substr(5).data());
    } else if (a.starts_with("die:")) {
      int sig = std::atoi(a.substr(4).data());
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else {
      say("unknown " + std::string(a));
      return 99;
    }
  }
  return 0;
}
