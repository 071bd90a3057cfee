// The helper's environment, the proxy report and the command line.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "key/command_line.h"
#include "key/helper_env.h"
#include "key/helper_process.h"

namespace {

namespace fs = std::filesystem;
using key::Environment;
using ::testing::ElementsAre;
using P = std::pair<std::string, std::string>;

TEST(HelperEnvironmentTest, DropsWhatCouldRedirectTheHelperAndAddsTheChannel) {
  Environment snapshot = {{"A", "1"},
                          {"dyld_insert_libraries", "x"},
                          {"Bun_x", "x"},
                          {"JSC_y", "x"},
                          {"HttpS_Proxy", "x"},
                          {"no_proxy", "x"},
                          {"NODE_OPTIONS", "x"},
                          {"ssl_cert_dir", "x"},
                          {"OMBREL_KEY_FD", "9"},
                          {"OMBREL_KEY_PATH", "/old"},
                          {"OMBREL_KEY_REFUSED", "why"},
                          {"ombrel_key_fd", "kept"},
                          {"", "x"},
                          {"B=C", "x"},
                          {"NODE_USE_SYSTEM_CAX", "kept"},
                          {"Z", ""}};
  // This machine has no proxy report program, so only the CA variable follows.
  EXPECT_THAT(key::helper_environment(snapshot, "/own/ombrel-key"),
              ElementsAre(P{"A", "1"}, P{"ombrel_key_fd", "kept"}, P{"NODE_USE_SYSTEM_CAX", "kept"},
                          P{"Z", ""}, P{"OMBREL_KEY_FD", "3"},
                          P{"OMBREL_KEY_PATH", "/own/ombrel-key"}, P{"NODE_USE_SYSTEM_CA", "1"}));
}

TEST(ProxyTest, HttpsProxyAndExceptionsFromTheReport) {
  const std::string on = "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSProxy : proxy.lan\n";
  struct Case {
    std::string report;
    Environment vars;
  };
  const P ca{"NODE_USE_SYSTEM_CA", "1"};
  const std::vector<Case> cases = {
      {"", {ca}},
      {on + "  HTTPSPort : +8080\r\n}", {ca, {"HTTPS_PROXY", "http://proxy.lan:8080"}}},
      {on + "  HTTPSPort : 80a\n}", {ca, {"HTTPS_PROXY", "http://proxy.lan"}}},
      {on + "  HTTPSPort : 65536\n}", {ca, {"HTTPS_PROXY", "http://proxy.lan"}}},
      {on + "  HTTPSPort : 0000000080\n}", {ca, {"HTTPS_PROXY", "http://proxy.lan:80"}}},
      {on + "  HTTPSPort : 99999999999999999999\n}", {ca, {"HTTPS_PROXY", "http://proxy.lan"}}},
      {on, {ca, {"HTTPS_PROXY", "http://proxy.lan"}}},
      {"HTTPSEnable : 0\nHTTPSProxy : proxy.lan\nExceptionsList : <array> {\n0 : a\n}", {ca}},
      {"HTTPSEnable : 1\nExceptionsList : <array> {\n0 : a\n}", {ca}},
      {"HTTPSEnable : 1\nHTTPSProxy : bad host\n", {ca}},
      {"HTTPSEnable : 1\nHTTPSProxy : [::1]\nHTTPSProxy : later.lan\nHTTPSPort : 3128\n"
       "ExceptionsList : <array> {\n  0 : *.local\n  1 : has space\n  2 : q\"uote\n  3 : "
       "169.254/16\n"
       "  4 : it's\n}\nHTTPEnable : 1\n",
       {ca, {"HTTPS_PROXY", "http://later.lan:3128"}, {"NO_PROXY", "*.local,169.254/16"}}},
      {on + "ExceptionsList : <array> {\n  0 : has space\n}\n",
       {ca, {"HTTPS_PROXY", "http://proxy.lan"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(key::proxy_variables(c.report), c.vars) << c.report;
}

TEST(ProxyTest, TheReportProgramIsRunAndItsFailureIgnored) {
  char tmpl[] = "/tmp/key-proxy-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto script = [&](const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  std::string good = script("good",
                            "[ \"$1\" = --proxy ] && [ -z \"$HOME\" ] || exit 9\n"
                            "printf 'HTTPSEnable : 1\\nHTTPSProxy : p.lan\\n'\n");
  std::string bad = script("bad", "printf 'HTTPSEnable : 1\\nHTTPSProxy : p.lan\\n'\nexit 1\n");
  EXPECT_THAT(key::read_system_proxy(good),
              ElementsAre(P{"NODE_USE_SYSTEM_CA", "1"}, P{"HTTPS_PROXY", "http://p.lan"}));
  EXPECT_THAT(key::read_system_proxy(bad), ElementsAre(P{"NODE_USE_SYSTEM_CA", "1"}));
  EXPECT_THAT(key::read_system_proxy((dir / "missing").string()),
              ElementsAre(P{"NODE_USE_SYSTEM_CA", "1"}));
  fs::remove_all(dir);
}

TEST(HelperProcessTest, NulBytesAreRefusedBeforeAnythingRuns) {
  std::string nul("a\0b", 3);
  Environment env = {{"A", "1"}};
  EXPECT_EQ(key::run_refused(env, nul, {nul}, "why"), "a path with a NUL in it");
  EXPECT_EQ(key::run_refused(env, "/bin/true", {"/bin/true", nul}, "why"),
            "an argument with a NUL in it");
  EXPECT_EQ(key::run_refused({{"A", nul}}, "/bin/true", {"/bin/true"}, "why"),
            "a setting with a NUL in it");
  EXPECT_EQ(key::run_refused(env, "/bin/true", {"/bin/true"}, nul), "a setting with a NUL in it");
  EXPECT_EQ(key::spawn_helper("/bin/true", {"/bin/true", nul}, env).error(),
            "an argument has a NUL in it");
  EXPECT_EQ(key::spawn_helper("/nonexistent", {"/nonexistent"}, env).error(),
            "the helper did not start (errno 2)");
}

TEST(CommandLineTest, KeychainOptionOnlyRightAfterTheCommand) {
  auto cl = key::parse_command_line({"run", "--keychain", "k", "h", "a", "--keychain"});
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->keychain, "k");
  EXPECT_THAT(cl->operands, ElementsAre("h", "a", "--keychain"));
  cl = key::parse_command_line({"run", "--keychain"});
  ASSERT_TRUE(cl);
  EXPECT_FALSE(cl->keychain);
  EXPECT_THAT(cl->operands, ElementsAre("--keychain"));
  cl = key::parse_command_line({"forget", "--keychain", "k", "pc"});
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->keychain, "k");
  EXPECT_THAT(cl->operands, ElementsAre("pc"));
}

}  // namespace
