// Keys typed into a kept shell while a command runs: the app's views have no
// input bar, so the keys stay in the terminal's input for the shell, in order.
#include <gtest/gtest.h>

#include "real_shell.h"

namespace {

using namespace kept_test;

using Typeahead = RealShell;

TEST_F(Typeahead, KeysTypedWhileACommandRunsReachTheShellAfterIt) {
  auto page = std::make_shared<Page>();
  const auto id = open_attached(60, 12, page);
  ASSERT_FALSE(HasFailure());
  const auto write = [&](const std::string& data) {
    return call(kDrawerView, "kept_write", {{"id", id}, {"data", data}});
  };
  // A first command, so the shell reports what is typed during the next.
  ASSERT_EQ(write("echo ready-$((1+1))\r"), json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return painted(*page).text().find("\nready-2") != std::string::npos; }))
      << painted(*page).text();
  // While `sleep` runs, a whole line and the start of another.
  ASSERT_EQ(write("sleep 1\r"), json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return painted(*page).text().find("sleep 1") != std::string::npos; }));
  ASSERT_EQ(write("echo whole-$((3+4))\recho part"), json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return painted(*page).text().find("\nwhole-7") != std::string::npos; }))
      << painted(*page).text();
  // The started line waits at the person's prompt: finishing it runs it.
  ASSERT_TRUE(eventually([&] {
    const auto text = painted(*page).text();
    const auto whole = text.find("\nwhole-7");
    return whole != std::string::npos && text.find("echo part", whole) != std::string::npos;
  })) << painted(*page).text();
  ASSERT_EQ(write("-$((5+6))\r"), json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return painted(*page).text().find("\npart-11") != std::string::npos; }))
      << painted(*page).text();
}

}  // namespace
