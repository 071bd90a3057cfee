// The built gatekeeper end to end: command line, vouching, refusing, the key
// channel, exit statuses and signals.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>

#include "gatekeeper_fixture.h"
#include "platform/security/digest.h"

namespace key_test {
namespace {

using ::testing::ElementsAre;

const std::string kUsage =
    "usage: ombrel-key run [--keychain <file>] <helper> [arguments\u2026] | ombrel-key forget "
    "[--keychain <file>] <computer id>\n";

TEST_F(GatekeeperTest, UsageErrorsWriteTheUsageAndExit2) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"run"},
                                                       {"forget"},
                                                       {"forget", "a", "b"},
                                                       {"Run", "x"},
                                                       {"run", "--keychain", "file"},
                                                       {"forget", "x", "--keychain", "file"},
                                                       {"forget", "--keychain", "file"},
                                                       {"help"}};
  for (const auto& args : cases) {
    Ended e = gatekeeper(args, {}, build_bin("ombrel-key"));
    EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(e.err, kUsage);
    EXPECT_EQ(e.out, "");
  }
}

TEST_F(GatekeeperTest, ForgetRefusesWhatIsNoComputerId) {
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("a/b"),
                                std::string("a b"), std::string("é")}) {
    Ended e = gatekeeper({"forget", id});
    EXPECT_EQ(e.status, 2) << id;
    EXPECT_EQ(e.err, "ombrel-key: that is not a computer id\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "data")) << "no keychain was opened";
}

TEST_F(GatekeeperTest, EntriesOutliveRunsAndForgetRemovesOne) {
  fs::path h = vouched();
  Ended set = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":"k1"})",
                          R"(req:{"op":"set","account":"pc-2","value":"k2"})"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_THAT(lines(set.out, "reply "), ElementsAre(R"({"ok":true})", R"({"ok":true})"));
  struct stat st {};
  ASSERT_EQ(stat(keychain_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(gatekeeper({"forget", "pc-1"}).status, 0);
  Ended absent = gatekeeper({"forget", std::string(128, 'z')});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.err, "");

  Ended get = gatekeeper(
      {"run", h, R"(req:{"op":"get","account":"pc-1"})", R"(req:{"op":"get","account":"pc-2"})"});
  EXPECT_THAT(lines(get.out, "reply "),
              ElementsAre(R"({"ok":true,"value":null})", R"({"ok":true,"value":"k2"})"));

  // The entry trusts the signed gatekeeper that made it, not an unsigned build.
  Ended foreign = gatekeeper({"forget", "pc-2"}, {}, build_bin("ombrel-key"));
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err,
            "ombrel-key: the keychain would not remove the entry: the keychain would ask first "
            "(OSStatus -25308): the entry trusts another program\n");

  fs::path other_keychain = dir_ / "elsewhere" / "k.keychain";
  Ended elsewhere =
      gatekeeper({"run", "--keychain", other_keychain, h, R"(req:{"op":"get","account":"pc-2"})"});
  EXPECT_THAT(lines(elsewhere.out, "reply "), ElementsAre(R"({"ok":true,"value":null})"));
  EXPECT_EQ(gatekeeper({"forget", "--keychain", dir_.string(), "pc-2"}).status, 1);
}

TEST_F(GatekeeperTest, VouchedHelperGetsTheChannelAndAFilteredEnvironment) {
  fs::path h = vouched();
  Ended e = gatekeeper({"run", h, "env", "exit:3"},
                       {"KEEP=1", "HTTPS_PROXY=http://evil:1", "https_Proxy=x", "dyld_insert=x",
                        "NODE_OPTIONS=--x", "OMBREL_KEY_PATH=/bogus", "OMBREL_KEY_REFUSED=old",
                        "OMBREL_KEY_FD=9", "ombrel_key_fd=lower"});
  EXPECT_EQ(e.status, 3) << e.err;
  EXPECT_EQ(e.err, "");
  std::vector<std::string> env = lines(e.out, "env ");
  EXPECT_EQ(env_value(e.out, "KEEP"), "1");
  EXPECT_EQ(env_value(e.out, "ombrel_key_fd"), "lower");
  for (const char* gone :
       {"HTTPS_PROXY", "https_Proxy", "dyld_insert", "NODE_OPTIONS", "OMBREL_KEY_REFUSED"}) {
    EXPECT_FALSE(env_value(e.out, gone)) << gone;
  }
  ASSERT_GE(env.size(), 3u);
  EXPECT_THAT(
      std::vector(env.end() - 3, env.end()),
      ElementsAre("OMBREL_KEY_FD=3", "OMBREL_KEY_PATH=" + gate_.string(), "NODE_USE_SYSTEM_CA=1"));
  EXPECT_THAT(lines(e.out, "fds "), ElementsAre("0 1 2 3"));
}

TEST_F(GatekeeperTest, EachAcceptedIdentifierIsVouchedForAndNoOther) {
  for (const std::string id : {"dev.ombrel.helper", "ombrel", "ombrel-aarch64-apple-darwin",
                               "ombrel-x86_64-apple-darwin"}) {
    Ended e = gatekeeper({"run", helper("h", id, &maker_), "env"});
    EXPECT_EQ(env_value(e.out, "OMBREL_KEY_FD"), "3") << id;
  }
  Ended e = gatekeeper({"run", helper("h", "ombrel-tool", &maker_), "env"});
  EXPECT_EQ(env_value(e.out, "OMBREL_KEY_REFUSED"),
            "the helper is not one the gatekeeper vouches for (OSStatus -67050)");
}

TEST_F(GatekeeperTest, RefusedHelpersRunInItsPlaceWithTheReasonAndNoChannel) {
  fs::path altered = helper("altered", "ombrel", &maker_);
  std::ofstream(altered, std::ios::app) << "x";
  struct Case {
    fs::path helper;
    std::vector<std::string> args;
    fs::path gate;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {helper("unsigned", "", nullptr),
       {},
       {},
       "the helper is not one the gatekeeper vouches for (OSStatus -67062)"},
      {helper("stranger", "ombrel", &other_),
       {},
       {},
       "the helper is not one the gatekeeper vouches for (OSStatus -67050)"},
      {altered, {}, {}, "the helper is not one the gatekeeper vouches for (OSStatus -67061)"},
      {vouched(),
       {"--keychain", dir_.string()},
       {},
       "the keychain " + dir_.string() + " would not open: OSStatus -25294"},
      {vouched(),
       {},
       build_bin("ombrel-key"),
       "this gatekeeper is signed by no certificate, so an entry it made would not outlast its "
       "next build"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(),
                {c.helper.string(), "env", R"(req:{"op":"get","account":"a"})", "exit:5"});
    Ended e = gatekeeper(
        args,
        {"HTTPS_PROXY=http://kept:1", "OMBREL_KEY_FD=9", "OMBREL_KEY_REFUSED=old", "DYLD_X=kept"},
        c.gate);
    EXPECT_EQ(e.status, 5) << c.reason;
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(env_value(e.out, "OMBREL_KEY_REFUSED"), c.reason);
    EXPECT_EQ(env_value(e.out, "HTTPS_PROXY"), "http://kept:1");
    EXPECT_EQ(env_value(e.out, "DYLD_X"), "kept");
    EXPECT_FALSE(env_value(e.out, "OMBREL_KEY_FD"));
    EXPECT_THAT(lines(e.out, "fds "), ElementsAre("0 1 2"));
    EXPECT_THAT(lines(e.out, "reply"), ElementsAre("-eof"));
  }
}

TEST_F(GatekeeperTest, ListedHelpersAreVouchedForByTheirCodeHash) {
  const char* secret = KEY_TEST_CODE_LIST_SECRET;
  if (!*secret) GTEST_SKIP() << "this build trusts the maker's code-list key";
  fs::path h = helper("ombrel", "ombrel", &other_);
  auto signing = security::Code::at_path(h)->signing_information();
  std::string cdhash = signing->info.cdhash;
  for (char& c : cdhash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ofstream(dir_ / "helper" / "ombrel.code.json")
      << R"({"cdhashes":[")" << std::string(40, '0') << R"(",")" << cdhash << "\"]}\n";
  auto sign = [&](const char* legacy) {
    std::string cmd =
        fmt::format("minisign -S -q {} -s '{}' -m '{}' -x '{}' </dev/null >/dev/null 2>&1", legacy,
                    secret, (dir_ / "helper" / "ombrel.code.json").string(),
                    (dir_ / "helper" / "ombrel.code.json.sig").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };

  sign("");
  EXPECT_EQ(env_value(gatekeeper({"run", h, "env"}).out, "OMBREL_KEY_FD"), "3");
  cwd_ = dir_ / "helper";  // named without a folder: the list comes from the working folder
  EXPECT_EQ(env_value(gatekeeper({"run", "ombrel", "env"}).out, "OMBREL_KEY_FD"), "3");
  cwd_.clear();

  sign("-l");
  EXPECT_EQ(env_value(gatekeeper({"run", h, "env"}).out, "OMBREL_KEY_REFUSED"),
            "the helper is not one the gatekeeper vouches for (OSStatus -67050)");
}

TEST_F(GatekeeperTest, ExitStatusIsTheHelpers) {
  fs::path h = vouched();
  EXPECT_EQ(gatekeeper({"run", h, "exit:3"}).status, 3);
  EXPECT_EQ(gatekeeper({"run", h, "die:15"}).status, 143);
  EXPECT_EQ(gatekeeper({"run", h}).status, 0);
}

TEST_F(GatekeeperTest, AChannelEndedByBadTextStillWaitsForTheHelper) {
  Ended e = gatekeeper({"run", vouched(), "send:\xff\n", "read",
                        R"(req:{"op":"get","account":"a"})", "exit:4"});
  EXPECT_THAT(lines(e.out, "reply"), ElementsAre("-eof", "-eof"));
  EXPECT_EQ(e.status, 4);
}

TEST_F(GatekeeperTest, HelperThatFailsItsRunningCheckIsKilledBeforeItRuns) {
  // A signed script passes the file check, but the process runs the unsigned shell.
  fs::path script = dir_ / "helper" / "ombrel";
  fs::path ran = dir_ / "ran";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(security::sign_code(script, "ombrel", maker_));
  Ended e = gatekeeper({"run", script});
  EXPECT_EQ(e.status, 126);
  EXPECT_EQ(
      e.err,
      "ombrel-key: the started helper is not one the gatekeeper vouches for (OSStatus -67062)\n");
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(GatekeeperTest, HelperThatDoesNotStartGives127) {
  fs::path h = vouched();
  fs::permissions(h, fs::perms::owner_read | fs::perms::owner_write);
  Ended e = gatekeeper({"run", h});
  EXPECT_EQ(e.status, 127);
  EXPECT_EQ(e.err, "ombrel-key: the helper did not start (errno 13)\n");

  Ended missing = gatekeeper({"run", (dir_ / "missing").string()});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "ombrel-key: the helper did not start: No such file or directory\n");
}

TEST_F(GatekeeperTest, SignalsReachTheHelperAndTheGatekeeperWaitsForIt) {
  Child c = start({"run", vouched(), "signals", "exit:7"});
  ASSERT_EQ(c.line(), "ready");
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGINT}) {
    kill(c.pid, sig);
    EXPECT_EQ(c.line(), "sig " + std::to_string(sig));
  }
  EXPECT_TRUE(c.running()) << "the gatekeeper lives as long as its helper";
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  Ended e = c.finish();
  EXPECT_EQ(e.status, 7);
  EXPECT_EQ(e.err, "");
}

TEST_F(GatekeeperTest, TerminalSignalToTheWholeGroupReachesTheHelperOnce) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Child c = start({"run", vouched(), "signals"}, {}, {}, [slave] {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
  });
  close(slave);
  ASSERT_EQ(c.line(), "ready");
  ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C: SIGINT to the foreground group
  EXPECT_EQ(c.line(), "sig 2");
  // A relayed copy would be sent before this one and arrive first.
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  EXPECT_EQ(c.finish().status, 0);
  close(master);
}

}  // namespace
}  // namespace key_test
