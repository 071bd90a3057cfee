// The helper's environment, the proxy settings and the command line.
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

// Pins how names are matched. Proxy, certificate and loader names are dropped whatever their case,
// as `ssl_cert_dir` and `ld_preload` show, while the channel's own names are matched exactly, so
// lower-case `ombrel_key_fd` survives. A longer name such as `NODE_USE_SYSTEM_CAX` is not caught
// by its prefix. An empty name or one holding "=" is dropped, but an empty value is fine, as `Z`
// shows.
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
  // What the loader and the C library read as code or search paths.
  for (const char* loader :
       {"LD_PRELOAD",       "LD_LIBRARY_PATH", "LD_AUDIT",      "LD_DEBUG",
        "LD_DEBUG_OUTPUT",  "LD_DYNAMIC_WEAK", "LD_HWCAP_MASK", "LD_ORIGIN_PATH",
        "LD_PROFILE",       "LD_SHOW_AUXV",    "ld_preload",    "GCONV_PATH",
        "GETCONF_DIR",      "GLIBC_TUNABLES",  "HOSTALIASES",   "LOCALDOMAIN",
        "LOCPATH",          "MALLOC_TRACE",    "NIS_PATH",      "NLSPATH",
        "RESOLV_HOST_CONF", "RES_OPTIONS",     "TMPDIR",        "TZDIR"}) {
    // Inserting before the last element keeps `Z` at the end, so the expectation below also proves
    // that survivors keep their order and that the added variables follow them.
    snapshot.insert(snapshot.end() - 1, {loader, "/tmp/x"});
  }
  // No proxy variable and no settings program: only the CA variable follows.
  EXPECT_THAT(key::helper_environment(snapshot, "/own/ombrel-key", "/nonexistent/gsettings"),
              ElementsAre(P{"A", "1"}, P{"ombrel_key_fd", "kept"}, P{"NODE_USE_SYSTEM_CAX", "kept"},
                          P{"Z", ""}, P{"OMBREL_KEY_FD", "3"},
                          P{"OMBREL_KEY_PATH", "/own/ombrel-key"}, P{"NODE_USE_SYSTEM_CA", "1"}));
  // The proxy variables the filter drops come back as the system's proxy.
  snapshot.emplace_back("HTTPS_PROXY", "http://p.lan:3128");
  // The exceptions come from the `no_proxy` entry already in the snapshot. It gave nothing in the
  // first call because no usable proxy went with it: the mixed-case `HttpS_Proxy` is filtered out
  // but not read as a proxy.
  EXPECT_THAT(key::helper_environment(snapshot, "/own/ombrel-key", "/nonexistent/gsettings"),
              ::testing::IsSupersetOf({P{"HTTPS_PROXY", "http://p.lan:3128"}, P{"NO_PROXY", "x"}}));
}

TEST(ProxyTest, HttpsProxyAndExceptionsFromTheEnvironment) {
  struct Case {
    Environment env;
    Environment vars;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"HTTPS_PROXY", "http://p.lan:8080"}}, {{"HTTPS_PROXY", "http://p.lan:8080"}}},
      {{{"https_proxy", "p.lan:3128"}, {"HTTPS_PROXY", "http://other"}},
       {{"HTTPS_PROXY", "http://p.lan:3128"}}},
      {{{"https_proxy", " "}, {"HTTPS_PROXY", "HTTPS://q.lan"}},
       {{"HTTPS_PROXY", "HTTPS://q.lan"}}},
      {{{"https_proxy", "http://user:pw@p.lan:1/"}}, {{"HTTPS_PROXY", "http://user:pw@p.lan:1/"}}},
      {{{"https_proxy", "socks5://p.lan:1080"}}, {}},
      {{{"https_proxy", "http://"}}, {}},
      {{{"https_proxy", "http://p lan"}}, {}},
      {{{"https_proxy", "http://p.lan\"x"}}, {}},
      {{{"HTTP_PROXY", "http://plain.lan"}, {"ALL_PROXY", "http://all.lan"}}, {}},
      {{{"https_proxy", "p.lan"},
        {"no_proxy", " .local, has space,q\"uote,,10.0.0.0/8 "},
        {"NO_PROXY", "ignored"}},
       {{"HTTPS_PROXY", "http://p.lan"}, {"NO_PROXY", ".local,10.0.0.0/8"}}},
      {{{"https_proxy", "p.lan"}, {"NO_PROXY", "it's"}}, {{"HTTPS_PROXY", "http://p.lan"}}},
      {{{"no_proxy", "a"}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key::environment_proxy(c.env), c.vars) << ::testing::PrintToString(c.env);
  }
}

// Only mode 'manual' with a usable HTTPS host gives a result; 'none' and 'auto' give nothing even
// when a host is present.
TEST(ProxyTest, HttpsProxyAndExceptionsFromGnomeSettings) {
  const std::string manual =
      "org.gnome.system.proxy mode 'manual'\n"
      "org.gnome.system.proxy.http host 'plain.lan'\n"
      "org.gnome.system.proxy.http port 8080\n";
  // The entry "it's" is in double quotes because it holds an apostrophe, so the list parser has to
  // accept both quote styles before the entry is dropped for its content.
  const std::string ignore =
      "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', 'has space', \"it's\", "
      "'::1']\n";
  struct Case {
    std::string report;
    Environment vars;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {manual, {}},  // a plain-HTTP proxy gives nothing
      {manual +
           "org.gnome.system.proxy.https host 'p.lan'\norg.gnome.system.proxy.https port 3128\n" +
           ignore,
       {{"HTTPS_PROXY", "http://p.lan:3128"}, {"NO_PROXY", "localhost,127.0.0.0/8,::1"}}},
      {manual + "org.gnome.system.proxy.https host '[::1]'\norg.gnome.system.proxy.https port 0\n" +
           "org.gnome.system.proxy ignore-hosts @as []\n",
       {{"HTTPS_PROXY", "http://[::1]"}}},
      {"org.gnome.system.proxy mode 'none'\norg.gnome.system.proxy.https host 'p.lan'\n", {}},
      {"org.gnome.system.proxy mode 'auto'\norg.gnome.system.proxy.https host 'p.lan'\n", {}},
      {"org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.https host 'p lan'\n", {}},
      {"org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.https host ''\n", {}},
      {"org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.https host 'p.lan\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(key::gnome_proxy(c.report), c.vars) << c.report;
}

TEST(ProxyTest, GnomeIsAskedOnlyWhenTheEnvironmentNamesNoProxy) {
  // mkdtemp writes the final name into its argument, so this has to be a writable array and not a
  // string literal.
  char tmpl[] = "/tmp/key-proxy-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto script = [&](const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  // The settings program sees the person's folders, and nothing else of the environment.
  std::string good = script(
      "good",
      "[ \"$1 $2\" = 'list-recursively org.gnome.system.proxy' ] && [ \"$HOME\" = /home/pat ] &&"
      " [ -z \"$SECRET\" ] || exit 9\n"
      "echo \"org.gnome.system.proxy mode 'manual'\"\n"
      "echo \"org.gnome.system.proxy.https host 'g.lan'\"\n");
  // Prints the same usable report as the good script and then fails, so the test shows that the
  // exit status decides and not the output.
  std::string bad = script("bad",
                           "echo \"org.gnome.system.proxy mode 'manual'\"\n"
                           "echo \"org.gnome.system.proxy.https host 'g.lan'\"\nexit 1\n");
  const Environment person = {{"HOME", "/home/pat"}, {"SECRET", "x"}};
  const P ca{"NODE_USE_SYSTEM_CA", "1"};
  EXPECT_THAT(key::read_system_proxy(person, good),
              ElementsAre(ca, P{"HTTPS_PROXY", "http://g.lan"}));
  Environment with_proxy = person;
  // The good script would answer g.lan, so getting e.lan back proves that the environment takes
  // precedence.
  with_proxy.emplace_back("HTTPS_PROXY", "e.lan");
  EXPECT_THAT(key::read_system_proxy(with_proxy, good),
              ElementsAre(ca, P{"HTTPS_PROXY", "http://e.lan"}));
  EXPECT_THAT(key::read_system_proxy(person, bad), ElementsAre(ca));
  // A settings program that cannot be started is treated like one that fails: the CA variable is
  // still returned, without a proxy.
  EXPECT_THAT(key::read_system_proxy(person, (dir / "missing").string()), ElementsAre(ca));
  fs::remove_all(dir);
}

TEST(HelperProcessTest, NulBytesAreRefusedBeforeAnythingRuns) {
  // The explicit length is needed, since building the string from the literal alone would stop at
  // the NUL and leave just "a".
  std::string nul("a\0b", 3);
  Environment env = {{"A", "1"}};
  // Both the path and the argument hold a NUL here, which fixes the order of the checks: the path
  // is reported first.
  EXPECT_EQ(key::run_refused(env, nul, {nul}, "why"), "a path with a NUL in it");
  EXPECT_EQ(key::run_refused(env, "/bin/true", {"/bin/true", nul}, "why"),
            "an argument with a NUL in it");
  EXPECT_EQ(key::run_refused({{"A", nul}}, "/bin/true", {"/bin/true"}, "why"),
            "a setting with a NUL in it");
  // The refusal reason is itself handed on as a setting, so it is held to the same rule as the
  // environment's values.
  EXPECT_EQ(key::run_refused(env, "/bin/true", {"/bin/true"}, nul), "a setting with a NUL in it");
  EXPECT_EQ(key::spawn_helper("/bin/true", {"/bin/true", nul}, env).error(),
            "an argument has a NUL in it");
  // Errno 2 is ENOENT: a failed start comes back to the caller as an error with its number.
  EXPECT_EQ(key::spawn_helper("/nonexistent", {"/nonexistent"}, env).error(),
            "the helper did not start (errno 2)");
}

// Whatever follows the first operand belongs to the helper, so a later `--keychain` must pass
// through untouched.
TEST(CommandLineTest, KeychainOptionOnlyRightAfterTheCommand) {
  auto cl = key::parse_command_line({"run", "--keychain", "k", "h", "a", "--keychain"});
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->keychain, "k");
  EXPECT_THAT(cl->operands, ElementsAre("h", "a", "--keychain"));
  // With no value after it, the option is not an error but an ordinary operand, and the keychain
  // stays unset.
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
