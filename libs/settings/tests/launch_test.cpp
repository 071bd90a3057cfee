/*
 * Checks how a shell line is split into arguments and how a profile becomes the arguments and
 * folder to launch with. The second test uses settings that were not normalised, so profile_launch
 * itself has to cope with padded values.
 */
#include "settings/launch.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vsl_settings::split_args;
using Args = std::vector<std::string>;

// Double quotes join text and vanish, so a"b c"d is one argument, and "" is an empty argument
// while an empty line gives none. Single quotes and backslashes are ordinary characters, and an
// unclosed quote runs to the end of the line.
TEST(SettingsSplitArgs, QuotesGroupAndEverythingElseIsCopied) {
  const std::pair<const char*, Args> cases[] = {
      {"/bin/zsh -l", {"/bin/zsh", "-l"}},
      {"\"/Applications/My Shell/sh\" --login", {"/Applications/My Shell/sh", "--login"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"", {}},
      {"  \t ", {}},
      {"x\u3000y\u00a0z", {"x", "y", "z"}},
      {R"(C:\bin\sh 'it''s')", {R"(C:\bin\sh)", "'it''s'"}},
      {"sh \"-c", {"sh", "-c"}},
      {"echo \"a  b\"", {"echo", "a  b"}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(split_args(line), want) << line;
}

TEST(SettingsProfileLaunch, GivesArgumentsAndFolderOfTheChosenProfile) {
  ::setenv("HOME", "/home/pat", 1);
  json s = {
      {"active_profile", "Work"},
      {"profiles", json::array({{{"name", "Work"}, {"shell", " /bin/zsh -l "}, {"cwd", "~/src"}},
                                {{"name", "Home"}, {"cwd", "~"}, {"shell", "   "}},
                                {{"name", "Plain"}, {"cwd", " /var/tmp "}}})}};
  // Without a name the active profile is used.
  auto work = vsl_settings::profile_launch(s);
  EXPECT_EQ(work.args, (Args{"/bin/zsh", "-l"}));
  EXPECT_EQ(work.cwd, "/home/pat/src");

  auto home = vsl_settings::profile_launch(s, "HOME");
  // A shell of blanks counts as no shell, yet the folder of the same profile still applies.
  EXPECT_FALSE(home.args);
  EXPECT_EQ(home.cwd, "/home/pat");

  EXPECT_EQ(vsl_settings::profile_launch(s, "plain").cwd, "/var/tmp");

  auto none = vsl_settings::profile_launch(s, "Fish");
  // An unknown name gives neither value; it does not fall back to the active profile.
  EXPECT_FALSE(none.args);
  EXPECT_FALSE(none.cwd);
}

}  // namespace
