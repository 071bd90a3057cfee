// The plug-ins' Linux implementations against real sockets, files and programs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "platform/framework/plugins/desktop.h"
#include "platform/framework/plugins/single_instance.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives the same folder on each call within a process and creates it when missing; the process id
// keeps runs at the same time apart.
fs::path temp_dir() {
  fs::path d = fs::temp_directory_path() / ("fw-plugins-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

// Removes the test's folder when the test ends.
struct TempCleanup {
  ~TempCleanup() {
    // The error code form does not throw on a failed removal, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
  }
};

bool pump_until(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

TEST(SingleInstance, LaterStartsHandTheirArgumentsToTheFirst) {
  TempCleanup cleanup;
  fs::path socket = temp_dir() / "app.instance";
  std::vector<std::string> got;
  bool first = false;
  auto owner = framework::plugins::SingleInstance::acquire(socket, {"ombrel-desktop"}, [&](auto args, auto) { got = args; }, first);
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_TRUE(first);
  // Starts as true so that the false checked below must come from acquire.
  bool second_first = true;
  auto second = framework::plugins::SingleInstance::acquire(socket, {"ombrel-desktop", "ombrel://open/x"}, nullptr, second_first);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second_first);
  EXPECT_EQ(*second, nullptr);
  // The listener thread only posts the callback, so got stays empty until this thread runs the
  // main loop.
  ASSERT_TRUE(pump_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[1], "ombrel://open/x");
  // Once the first ends, its socket goes and the next start is first again.
  owner->reset();
  EXPECT_FALSE(fs::exists(socket));
  auto again = framework::plugins::SingleInstance::acquire(socket, {}, nullptr, first);
  ASSERT_TRUE(again);
  EXPECT_TRUE(first);
}

TEST(DeepLink, TakesLinksOfItsSchemesFromArguments) {
  framework::plugins::DeepLink link({"ombrel"});
  EXPECT_EQ(link.links_in({"ombrel-desktop", "--hidden", "ombrel://open/a", "ombrel:", "https://x", "ombrelx://y"}),
            std::vector<std::string>{"ombrel://open/a"});
  std::vector<std::string> opened;
  link.on_open_url([&](auto links) { opened = links; });
  link.open({"ombrel-desktop", "ombrel://b"});
  EXPECT_EQ(opened, std::vector<std::string>{"ombrel://b"});
}

TEST(Opener, RunsTheConfiguredProgramWithTheTargetAsOneArgument) {
  TempCleanup cleanup;
  fs::path dir = temp_dir();
  fs::path out = dir / "opened.txt";
  fs::path fake = dir / "fake-open";
  // The script ends each argument with a bar and moves the finished file into place, so the file
  // is complete as soon as it exists.
  ASSERT_TRUE(base::write_whole(fake, "#!/bin/sh\nprintf '%s|' \"$@\" > " + out.string() + ".tmp && mv " + out.string() + ".tmp " + out.string() + "\n", 0755));
  framework::plugins::Opener opener(fake);
  ASSERT_TRUE(opener.open("https://a.example/x y;$(id)"));
  ASSERT_TRUE(pump_until([&] { return fs::exists(out); }));
  // A single bar at the end shows one argument, and the unchanged $(id) shows that no shell
  // expanded it.
  EXPECT_EQ(*base::read_file(out, 1024), "https://a.example/x y;$(id)|");
  // A target that looks like an option is refused instead of reaching the program.
  EXPECT_FALSE(opener.open("--help"));
  EXPECT_FALSE(framework::plugins::Opener(dir / "missing").open("https://a"));
}

TEST(Autostart, WritesAndRemovesTheLoginEntry) {
  TempCleanup cleanup;
  fs::path dir = temp_dir() / "autostart";
  framework::plugins::Autostart start(dir, "org.ombrel.desktop", "Ombrel", {"/opt/Ombrel App/ombrel-desktop", "--hidden"});
  EXPECT_FALSE(start.is_enabled());
  ASSERT_TRUE(start.enable());
  EXPECT_TRUE(start.is_enabled());
  auto text = base::read_file(start.entry(), 4096);
  ASSERT_TRUE(text);
  // Each argument is quoted by itself, so the space in the folder name does not split the path.
  EXPECT_NE(text->find("Exec=\"/opt/Ombrel App/ombrel-desktop\" \"--hidden\"\n"), std::string::npos) << *text;
  ASSERT_TRUE(start.disable());
  EXPECT_FALSE(start.is_enabled());
  // Disabling again is no error when the entry is already gone.
  EXPECT_TRUE(start.disable());
}

}  // namespace
