// The person's shell options hold beside the integration: with each of them
// in the start-up file, a real shell with either build's integration, its
// prompt blanked or kept, starts and runs commands without a word of the
// integration's own, and its marks still arrive.
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "real_shell.h"

namespace {

using real_shell::installed;
using real_shell::K;
using real_shell::Shell;

struct Options {
  const char* program;
  const char* rc_name;
  const char* rc;
};

const Options kOptions[] = {
    {"/bin/bash", ".bashrc", "set -u\n"},
    {"/bin/bash", ".bashrc", "set -e\n"},
    {"/bin/bash", ".bashrc", "set -o pipefail\n"},
    {"/bin/bash", ".bashrc", "shopt -s extdebug\n"},
    // Their prompt command runs beside the integration's when the prompt is
    // kept, and sees the status of a command that failed without ending the
    // shell.
    {"/bin/bash", ".bashrc",
     "set -euo pipefail\nshopt -s extdebug\nPROMPT_COMMAND='echo \"pc:$?\"'\n"},
    {"/bin/zsh", ".zshrc", "setopt no_unset\n"},
    {"/bin/zsh", ".zshrc", "setopt err_exit\n"},
    {"/bin/zsh", ".zshrc", "setopt warn_create_global\n"},
    {"/bin/zsh", ".zshrc", "setopt no_unset err_exit warn_create_global pipe_fail\n"},
};

void PrintTo(const Options& o, std::ostream* os) {
  *os << o.program << " after " << o.rc;
}

// (options, keeper build, prompt kept)
class ShellOptions : public ::testing::TestWithParam<std::tuple<Options, bool, bool>> {};

TEST_P(ShellOptions, TheIntegrationSaysNothingAndStillReports) {
  const auto& [o, keeper, keep_prompt] = GetParam();
  if (!installed(o.program)) GTEST_SKIP() << o.program << " is not installed";
  Shell sh(o.program, keep_prompt, {{o.rc_name, o.rc}}, keeper);
  ASSERT_TRUE(sh.started());
  ASSERT_TRUE(sh.read_until_event(K::Cwd)) << sh.out;

  // Runs `line` and waits for the prompt after it; answers the exit status
  // the integration reported.
  auto run = [&sh](const std::string& line) -> std::optional<std::int32_t> {
    const std::size_t from = sh.events.size();
    sh.type(line + "\r");
    EXPECT_TRUE(sh.read_until_event(K::Done, from)) << line << "\n" << sh.out;
    std::size_t done = from;
    while (done < sh.events.size() && sh.events[done].kind != K::Done) ++done;
    EXPECT_TRUE(sh.read_until_event(K::Cwd, done)) << line << "\n" << sh.out;
    return done < sh.events.size() ? sh.events[done].code : std::nullopt;
  };
  // Nothing ran before the first command the person typed.
  for (const auto& e : sh.events) EXPECT_NE(e.kind, K::Done) << "at start-up: " << e.text;

  EXPECT_EQ(run("echo hi"), 0);
  // A failure that errexit lets pass (an inverted status) ends nothing.
  EXPECT_EQ(run("! true"), 1);
  EXPECT_EQ(run("true | false || :"), 0);
  EXPECT_EQ(run("cd /"), 0);
  EXPECT_EQ(sh.events.back().kind, K::Cwd);
  EXPECT_EQ(sh.events.back().text, "/");
  if (keep_prompt && std::string(o.rc).find("pc:") != std::string::npos) {
    EXPECT_NE(sh.out.find("pc:1"), std::string::npos) << sh.out;
  }

  // Every message of either shell names the shell or the function it comes
  // from, and all of the integration's functions are "_vsl_" ones.
  for (const char* word : {"_vsl", "bash:", "zsh:"})
    EXPECT_EQ(sh.out.find(word), std::string::npos) << word << " in:\n" << sh.out;
}

std::string case_name(const ::testing::TestParamInfo<ShellOptions::ParamType>& info) {
  const auto& [o, keeper, kept] = info.param;
  return std::string(std::strrchr(o.program, '/') + 1) + "_" + std::to_string(info.index) +
         (keeper ? "_keeper" : "_desktop") + (kept ? "_kept" : "_blank");
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellOptions,
                         ::testing::Combine(::testing::ValuesIn(kOptions), ::testing::Bool(),
                                            ::testing::Bool()),
                         case_name);

}  // namespace
