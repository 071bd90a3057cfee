/*
 * Checks the choice of the home folder and the resolving of links against a real directory tree.
 * The fixture builds a fresh temporary folder for each test, where `link` points to `real`, so a
 * path given through `link` must come back through `real`. The last two tests also change
 * process-wide state: the working directory and the environment.
 */
#include "identity/identity.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "identity-XXXXXX").string();
    // mkdtemp writes the final name into the string it is given, so the template must be writable.
    // The result is made canonical because the system's temporary folder may itself lie behind a
    // link, and the expected paths would then differ from the resolved ones.
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(dir_ / "real" / "person");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Home, ChoosesTheFolder) {
  fs::path linked_home = dir_ / "link" / "person";
  struct Case {
    std::optional<std::string> env;
    std::optional<fs::path> home;
    fs::path want;
  } cases[] = {
      {std::nullopt, linked_home, dir_ / "real" / "person" / ".ombrel"},
      {"", linked_home, dir_ / "real" / "person" / ".ombrel"},              // empty counts as unset
      {"\xFF\xFE", linked_home, dir_ / "real" / "person" / ".ombrel"},      // not UTF-8: unset
      {(dir_ / "link" / "new" / "deeper").string(), std::nullopt, dir_ / "real" / "new" / "deeper"},
  };
  for (const auto& c : cases) {
    auto got = identity::ombrel_home(c.env, c.home);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
  auto none = identity::ombrel_home(std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No home folder for ~/.ombrel.");
}

TEST_F(Home, RealPathResolvesTheExistingPart) {
  fs::create_directory_symlink(dir_ / "real" / "person", dir_ / "me");
  fs::path old_cwd = fs::current_path();
  // The relative rows depend on this directory: `person/later` resolves because `person` exists
  // here, and `..` leads to dir_. The old directory is put back before TearDown removes the tree.
  fs::current_path(dir_ / "real");
  struct Case {
    fs::path in, want;
  } cases[] = {
      {dir_ / "me", dir_ / "real" / "person"},                          // an existing link
      {dir_ / "link" / "person" / "a" / "b", dir_ / "real" / "person" / "a" / "b"},
      {dir_ / "link" / "person" / "x/", dir_ / "real" / "person" / "x"},
      {"person/later", dir_ / "real" / "person" / "later"},              // relative, first part exists
      {"nothing/here", "nothing/here"},                                  // relative, nothing exists
      {"..", dir_},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::real_path(c.in), c.want) << c.in;
  fs::current_path(old_cwd);
}

TEST_F(Home, EnvironmentIsReadFromTheProcess) {
  ::setenv("OMBREL_HOME", (dir_ / "link" / "h").c_str(), 1);
  // The folder `h` does not exist, so only the `link` part in front of it is resolved.
  EXPECT_EQ(identity::ombrel_home().value(), dir_ / "real" / "h");
  ::setenv("OMBREL_HOME", "", 1);
  ::setenv("HOME", (dir_ / "link" / "person").c_str(), 1);
  // The empty variable arrives as an empty string rather than as nothing, and must still give way
  // to HOME.
  EXPECT_EQ(identity::ombrel_home().value(), dir_ / "real" / "person" / ".ombrel");
  ::unsetenv("OMBREL_HOME");
}

}  // namespace
