// The built gatekeeper end to end: command line, vouching, refusing, the key
// channel, exit statuses and signals.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <sstream>

#include "gatekeeper_fixture.h"
#include "key/settings.h"
#include "platform/security/digest.h"

namespace key_test {
namespace {

using ::testing::ElementsAre;

// Compared with the whole of standard error, so any other message beside the usage fails the test.
const std::string kUsage =
    "usage: ombrel-key run [--keychain <file>] <helper> [arguments\u2026] | ombrel-key forget "
    "[--keychain <file>] <computer id>\n";

TEST_F(GatekeeperTest, UsageErrorsWriteTheUsageAndExit2) {
  // The verb is case-sensitive, and --keychain counts as an option only straight after it: in
  // "forget x --keychain file" it is one argument too many.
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
  // 129 characters is one more than the longest id accepted; the next test passes one of 128. The
  // others are empty or hold a slash, a space or a letter outside ASCII.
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
  // Each req argument is one request, and the helper waits for its reply before the next, so the
  // replies come in the order of the arguments.
  Ended set = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":"k1"})",
                          R"(req:{"op":"set","account":"pc-2","value":"k2"})"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_THAT(lines(set.out, "reply "), ElementsAre(R"({"ok":true})", R"({"ok":true})"));
  struct stat st {};
  ASSERT_EQ(stat(keychain_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(gatekeeper({"forget", "pc-1"}).status, 0);
  // An id at the full length of 128 is accepted, and forgetting an entry that is not there counts
  // as success.
  Ended absent = gatekeeper({"forget", std::string(128, 'z')});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.err, fallback());

  // This is a new process, so k2 can come only from the keychain file. A null value with ok true
  // is how an absent entry reads.
  Ended get = gatekeeper(
      {"run", h, R"(req:{"op":"get","account":"pc-1"})", R"(req:{"op":"get","account":"pc-2"})"});
  EXPECT_THAT(lines(get.out, "reply "),
              ElementsAre(R"({"ok":true,"value":null})", R"({"ok":true,"value":"k2"})"));

  // The entry trusts the gatekeeper that made it, not one the build signed with its own identity.
  Ended foreign = gatekeeper({"forget", "pc-2"}, {}, build_bin("ombrel-key"));
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err,
            fallback() +
                "ombrel-key: the keychain would not remove the entry: the keychain would ask first "
                "(OSStatus -25308): the entry trusts another program\n");

  // The folder "elsewhere" does not exist yet, and still the request is answered. The null value
  // shows that pc-2 stayed in the default keychain.
  fs::path other_keychain = dir_ / "elsewhere" / "k.keychain";
  Ended elsewhere =
      gatekeeper({"run", "--keychain", other_keychain, h, R"(req:{"op":"get","account":"pc-2"})"});
  EXPECT_THAT(lines(elsewhere.out, "reply "), ElementsAre(R"({"ok":true,"value":null})"));
  // A folder cannot be opened as a keychain file, so the command fails with 1 and not with the 2
  // of a usage error.
  EXPECT_EQ(gatekeeper({"forget", "--keychain", dir_.string(), "pc-2"}).status, 1);
}

TEST_F(GatekeeperTest, VouchedHelperGetsTheChannelAndAFilteredEnvironment) {
  fs::path h = vouched();
  // The mixed-case names test how each rule matches: https_Proxy and dyld_insert are dropped
  // whatever their case, while ombrel_key_fd in lower case is an ordinary variable and passes
  // through.
  Ended e = gatekeeper({"run", h, "env", "exit:3"},
                       {"KEEP=1", "HTTPS_PROXY=http://p.lan:1", "https_Proxy=x", "dyld_insert=x",
                        "NODE_OPTIONS=--x", "OMBREL_KEY_PATH=/bogus", "OMBREL_KEY_REFUSED=old",
                        "OMBREL_KEY_FD=9", "ombrel_key_fd=lower"});
  EXPECT_EQ(e.status, 3) << e.err;
  EXPECT_EQ(e.err, fallback());
  std::vector<std::string> env = lines(e.out, "env ");
  EXPECT_EQ(env_value(e.out, "KEEP"), "1");
  EXPECT_EQ(env_value(e.out, "ombrel_key_fd"), "lower");
  for (const char* gone : {"https_Proxy", "dyld_insert", "NODE_OPTIONS", "OMBREL_KEY_REFUSED"}) {
    EXPECT_FALSE(env_value(e.out, gone)) << gone;
  }
  // The environment's proxy is the system's: it comes back, checked, after the channel.
  ASSERT_GE(env.size(), 4u);
  // The order matters: the gatekeeper adds its own variables after those it lets through. The
  // stale OMBREL_KEY_FD=9 is replaced by 3, the descriptor on which the fake helper reads and
  // writes.
  EXPECT_THAT(std::vector(env.end() - 4, env.end()),
              ElementsAre("OMBREL_KEY_FD=3", "OMBREL_KEY_PATH=" + gate_.string(),
                          "NODE_USE_SYSTEM_CA=1", "HTTPS_PROXY=http://p.lan:1"));
  // Descriptor 3 is the one extra. Anything else the gatekeeper has open, such as a keychain file,
  // would show up here as a further number.
  EXPECT_THAT(lines(e.out, "fds "), ElementsAre("0 1 2 3"));
}

// Code the loader would map into the helper after its check never runs there.
TEST_F(GatekeeperTest, NoLibraryIsPreloadedIntoAVouchedHelper) {
  fs::path h = vouched();
  // The entry is stored before the library comes into play, so the second run can show that the
  // helper still gets its key once the loader's variables are gone.
  Ended set = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":"secret-1"})"});
  ASSERT_THAT(lines(set.out, "reply "), ElementsAre(R"({"ok":true})"));
  const std::string library = KEY_TEST_PRELOAD;
  Ended e = gatekeeper(
      {"run", h, "env", R"(req:{"op":"get","account":"pc-1"})"},
      {"LD_PRELOAD=" + library, "LD_LIBRARY_PATH=" + fs::path(library).parent_path().string()});
  EXPECT_EQ(e.status, 0) << e.err;
  // No action of the fake helper prints a line that begins this way, so one found here would come
  // from other code in its process.
  EXPECT_THAT(lines(e.out, "preload "), ElementsAre());
  EXPECT_FALSE(env_value(e.out, "LD_PRELOAD"));
  EXPECT_FALSE(env_value(e.out, "LD_LIBRARY_PATH"));
  EXPECT_THAT(lines(e.out, "reply "), ElementsAre(R"({"ok":true,"value":"secret-1"})"));
}

// A release signs with the signing tool: it makes an identity kept to its
// owner, signs the gatekeeper and the helper, and the helper gets its keys.
TEST_F(GatekeeperTest, ProgramsSignedWithTheSigningToolGetAKeyChannel) {
  const fs::path identity = dir_ / "signing" / "identity.json";
  // Runs the signing tool to its end in the scratch folder and returns its status and output.
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), build_bin("ombrel-codesign").string());
    return Child::start(args, env(), dir_).finish();
  };
  Ended made = tool({"identity", identity.string(), "Ombrel release"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, ::testing::HasSubstr("certificate leaf = H\""));
  EXPECT_EQ(fs::status(identity).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The folder did not exist before, so these are the permissions the tool gave it: entry for the
  // owner alone.
  EXPECT_EQ(fs::status(identity.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  std::ifstream first(identity);
  const std::string kept{std::istreambuf_iterator<char>(first), {}};
  // A second call on the same path must leave the file as it was, byte for byte. A new identity
  // would have another certificate, and helpers signed with it would no longer match a gatekeeper
  // signed earlier.
  EXPECT_EQ(tool({"identity", identity.string(), "Ombrel release"}).status, 0);
  std::ifstream again(identity);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), kept) << "an identity is kept";

  const fs::path gate = dir_ / "bin" / "released-key";
  // The fixture's gatekeeper is already signed by the maker, so a fresh copy is taken here.
  // Gatekeeper and helper must both be signed by the tool's identity for the vouching to succeed.
  fs::copy_file(build_bin("ombrel-key"), gate);
  const fs::path h = helper("ombrel", "", nullptr);
  ASSERT_EQ(tool({"sign", identity.string(), "dev.ombrel.key", gate.string()}).status, 0);
  Ended signed_helper =
      tool({"sign", identity.string(), std::string(key::settings::kHelperIdentifier), h.string()});
  ASSERT_EQ(signed_helper.status, 0) << signed_helper.err;
  Ended e = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":"k1"})",
                        R"(req:{"op":"get","account":"pc-1"})", "env"},
                       {}, gate);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_THAT(lines(e.out, "reply "), ElementsAre(R"({"ok":true})", R"({"ok":true,"value":"k1"})"));
  EXPECT_FALSE(env_value(e.out, "OMBREL_KEY_REFUSED"));

  // A secret key others could read is not used; nor is a file of something else.
  fs::permissions(identity, fs::perms::group_read, std::filesystem::perm_options::add);
  Ended loose = tool({"sign", identity.string(), "ombrel", h.string()});
  EXPECT_EQ(loose.status, 1);
  EXPECT_THAT(loose.err, ::testing::HasSubstr("may be read by others"));
  // The identity command refuses the same file too, where it might have replaced it with a new
  // identity.
  EXPECT_EQ(tool({"identity", identity.string(), "x"}).status, 1);
  const fs::path bogus = dir_ / "bogus.json";
  // base_write leaves the file to its owner alone, so the refusal comes from the contents and not
  // from the permissions.
  base_write(bogus, "{}");
  EXPECT_THAT(tool({"sign", bogus.string(), "ombrel", h.string()}).err,
              ::testing::HasSubstr("holds no signing identity"));
  EXPECT_EQ(tool({"sign", identity.string()}).status, 2);
}

// The built gatekeeper carries the build's signature, so a helper the build's
// identity signed gets its keys from it as it is.
TEST_F(GatekeeperTest, TheBuiltGatekeeperVouchesForHelpersSignedWithTheBuildsIdentity) {
  const fs::path h = helper("ombrel", "", nullptr);
  Ended signed_helper = Child::start({build_bin("ombrel-codesign").string(), "sign",
                                      KEY_TEST_SIGNING_IDENTITY, "ombrel", h.string()},
                                     env(), dir_)
                            .finish();
  ASSERT_EQ(signed_helper.status, 0) << signed_helper.err;
  // Nothing was stored under pc-9. The null value is enough, for it shows that a request went
  // through the channel and was answered.
  Ended e =
      gatekeeper({"run", h, R"(req:{"op":"get","account":"pc-9"})"}, {}, build_bin("ombrel-key"));
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_THAT(lines(e.out, "reply "), ElementsAre(R"({"ok":true,"value":null})"));
}

TEST_F(GatekeeperTest, EachAcceptedIdentifierIsVouchedForAndNoOther) {
  for (const std::string id : {"dev.ombrel.helper", "ombrel", "ombrel-aarch64-apple-darwin",
                               "ombrel-x86_64-apple-darwin"}) {
    // The helper is copied over the same path on each round and signed anew, so the identifier is
    // the only thing that changes.
    Ended e = gatekeeper({"run", helper("h", id, &maker_), "env"});
    EXPECT_EQ(env_value(e.out, "OMBREL_KEY_FD"), "3") << id;
  }
  // The name begins with the accepted "ombrel" but is longer, so this fails if identifiers are
  // compared by their beginning.
  Ended e = gatekeeper({"run", helper("h", "ombrel-tool", &maker_), "env"});
  EXPECT_EQ(env_value(e.out, "OMBREL_KEY_REFUSED"),
            "the helper is not one the gatekeeper vouches for (OSStatus -67050)");
}

TEST_F(GatekeeperTest, RefusedHelpersRunInItsPlaceWithTheReasonAndNoChannel) {
  fs::path altered = helper("altered", "ombrel", &maker_);
  // The byte is added after signing, so the signature is the maker's but no longer fits the file.
  std::ofstream(altered, std::ios::app) << "x";
  // A copy of the built gatekeeper without its signature beside it.
  const fs::path unsigned_gate = dir_ / "bin" / "unsigned-key";
  fs::copy_file(build_bin("ombrel-key"), unsigned_gate);
  // One refused run. The args go between "run" and the helper, and an empty gate means the
  // fixture's signed copy.
  struct Case {
    fs::path helper;
    std::vector<std::string> args;
    fs::path gate;
    std::string reason;
  };
  // The first three cases have a faulty helper. The last two have a good one, and there the
  // keychain or the gatekeeper itself is the cause, so each reason must name the right party.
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
       unsigned_gate,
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
    // 5 is the helper's own exit status: a refusal takes away the keys and does not keep the
    // helper from running.
    EXPECT_EQ(e.status, 5) << c.reason;
    EXPECT_EQ(e.err, "");
    // env_value returns the first match, so the caller's "old" left ahead of the new reason would
    // fail here.
    EXPECT_EQ(env_value(e.out, "OMBREL_KEY_REFUSED"), c.reason);
    EXPECT_EQ(env_value(e.out, "HTTPS_PROXY"), "http://kept:1");
    // A vouched helper loses variables of this kind. A refused one has no keys to protect, so its
    // environment passes through.
    EXPECT_EQ(env_value(e.out, "DYLD_X"), "kept");
    EXPECT_FALSE(env_value(e.out, "OMBREL_KEY_FD"));
    EXPECT_THAT(lines(e.out, "fds "), ElementsAre("0 1 2"));
    // With no descriptor 3 the helper's read fails, and it prints "reply-eof". The prefix has no
    // space after it, which leaves "-eof".
    EXPECT_THAT(lines(e.out, "reply"), ElementsAre("-eof"));
  }
}

TEST_F(GatekeeperTest, ListedHelpersAreVouchedForByTheirCodeHash) {
  const char* secret = KEY_TEST_CODE_LIST_SECRET;
  if (!*secret) GTEST_SKIP() << "this build trusts the maker's code-list key";
  // Signed by someone else, so the certificate part of the requirement fails and the listed hash
  // alone can let this helper through.
  fs::path h = helper("ombrel", "ombrel", &other_);
  auto signing = security::Code::at_path(h)->signing_information();
  std::string cdhash = signing->info.cdhash;
  // Upper case checks that the list's hashes are brought to one case before they are compared. The
  // cast is needed because toupper takes no negative char.
  for (char& c : cdhash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ofstream(dir_ / "helper" / "ombrel.code.json")
      << R"({"cdhashes":[")" << std::string(40, '0') << R"(",")" << cdhash << "\"]}\n";
  // Each call signs the same list and overwrites the signature beside it. A failed ASSERT marks
  // the test as failed but leaves only this lambda.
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

  // The list is unchanged, but a legacy signature does not count. The helper is then judged by its
  // certificate alone and refused like any stranger's.
  sign("-l");
  EXPECT_EQ(env_value(gatekeeper({"run", h, "env"}).out, "OMBREL_KEY_REFUSED"),
            "the helper is not one the gatekeeper vouches for (OSStatus -67050)");
}

TEST_F(GatekeeperTest, ExitStatusIsTheHelpers) {
  fs::path h = vouched();
  EXPECT_EQ(gatekeeper({"run", h, "exit:3"}).status, 3);
  // 128 plus signal 15 is 143. The fixture reports a death by signal in the same form, so this
  // holds whether the gatekeeper exits with 143 or ends by the signal itself.
  EXPECT_EQ(gatekeeper({"run", h, "die:15"}).status, 143);
  EXPECT_EQ(gatekeeper({"run", h}).status, 0);
}

TEST_F(GatekeeperTest, AChannelEndedByBadTextStillWaitsForTheHelper) {
  // The byte 0xff occurs in no valid UTF-8 text, so the line cannot be a request. The channel ends
  // there: the read and the later request both find its end, and the helper still goes on to exit
  // with 4.
  Ended e = gatekeeper(
      {"run", vouched(), "send:\xff\n", "read", R"(req:{"op":"get","account":"a"})", "exit:4"});
  EXPECT_THAT(lines(e.out, "reply"), ElementsAre("-eof", "-eof"));
  EXPECT_EQ(e.status, 4);
}

TEST_F(GatekeeperTest, HelperThatFailsItsRunningCheckIsKilledBeforeItRuns) {
  // A signed script passes the file check, but the process runs the unsigned shell.
  fs::path script = dir_ / "helper" / "ombrel";
  // The script would create this file, so its absence at the end proves that not one command of
  // the script ran.
  fs::path ran = dir_ / "ran";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // Signing comes last, since a change to the text after it would fail the file check and never
  // reach the check of the running process.
  ASSERT_TRUE(security::sign_code(script, "ombrel", maker_));
  Ended e = gatekeeper({"run", script});
  // 126 is the gatekeeper's own status for a helper it started and then rejected; 127 in the next
  // test stands for one that did not start.
  EXPECT_EQ(e.status, 126);
  EXPECT_EQ(e.err, fallback() +
                       "ombrel-key: the started helper is not one the gatekeeper vouches for "
                       "(OSStatus -67062)\n");
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(GatekeeperTest, HelperThatDoesNotStartGives127) {
  fs::path h = vouched();
  // Taking away the execute bit leaves the contents and the signature as they were. The helper
  // passes its check, the keychain is opened, and only the start fails, with errno 13 (EACCES).
  fs::permissions(h, fs::perms::owner_read | fs::perms::owner_write);
  Ended e = gatekeeper({"run", h});
  EXPECT_EQ(e.status, 127);
  EXPECT_EQ(e.err, fallback() + "ombrel-key: the helper did not start (errno 13)\n");

  Ended missing = gatekeeper({"run", (dir_ / "missing").string()});
  EXPECT_EQ(missing.status, 127);
  // The notice about the keychain file is missing here, so a helper that is not there ends the run
  // before the default keychain is opened.
  EXPECT_EQ(missing.err, "ombrel-key: the helper did not start: No such file or directory\n");
}

TEST_F(GatekeeperTest, SignalsReachTheHelperAndTheGatekeeperWaitsForIt) {
  Child c = start({"run", vouched(), "signals", "exit:7"});
  // Until "ready" the helper has not set all its handlers, and a signal sent earlier could end it.
  ASSERT_EQ(c.line(), "ready");
  // Each signal is awaited before the next is sent, because the helper reports those waiting
  // together by number and not by arrival. SIGUSR1 is kept for the end, as it finishes the action.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGINT}) {
    kill(c.pid, sig);
    EXPECT_EQ(c.line(), "sig " + std::to_string(sig));
  }
  // running() looks without reaping, so finish() can still collect the exit status.
  EXPECT_TRUE(c.running()) << "the gatekeeper lives as long as its helper";
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  Ended e = c.finish();
  EXPECT_EQ(e.status, 7);
  EXPECT_EQ(e.err, fallback());
}

// "groups pid P ppid Q pgrp G fg F" as numbers, in that order.
std::vector<long> groups_of(const std::string& line) {
  // Expects the text after "groups ": names and numbers then alternate, and every second word is a
  // number. "pid 12 ppid 11 pgrp 12 fg 12" gives 12, 11, 12, 12; with "groups" left in, stol would
  // throw on "pid".
  std::istringstream in(line);
  std::string word;
  std::vector<long> out;
  for (int i = 0; in >> word; ++i) {
    if (i % 2 == 1) out.push_back(std::stol(word));
  }
  return out;
}

TEST_F(GatekeeperTest, TerminalSignalToTheWholeGroupReachesTheHelperOnce) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // This runs in the child before the gatekeeper is started. setsid comes first, because only the
  // leader of a session without a terminal can take one; the terminal then replaces /dev/null as
  // standard input, where the helper asks for the foreground group.
  Child c = start({"run", vouched(), "groups", "signals"}, {}, {}, [slave] {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
  });
  close(slave);
  // The helper has a group of its own, and the terminal is its group's.
  auto g = c.line();
  ASSERT_TRUE(g && g->starts_with("groups "));
  auto ids = groups_of(g->substr(7));
  ASSERT_EQ(ids.size(), 4u);
  // The helper's parent is the very process the test started, so the gatekeeper runs the helper as
  // its direct child.
  EXPECT_EQ(ids[1], c.pid);
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(ids[3], ids[0]);
  ASSERT_EQ(c.line(), "ready");
  ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C: SIGINT to the foreground group
  EXPECT_EQ(c.line(), "sig 2");
  // A relayed copy would be sent before this one and arrive first.
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  EXPECT_EQ(c.finish().status, 0);
  close(master);
}

TEST_F(GatekeeperTest, ASignalToTheGatekeepersGroupReachesTheHelperOnce) {
  // The gatekeeper gets a group of its own, so the signal sent to the whole group below does not
  // hit the test program.
  Child c = start({"run", vouched(), "signals"}, {}, {}, [] { setpgid(0, 0); });
  ASSERT_EQ(c.line(), "ready");
  // A negative pid addresses the group with that number.
  ASSERT_EQ(kill(-c.pid, SIGTERM), 0);
  EXPECT_EQ(c.line(), "sig 15");
  // A second copy would be sent before this one and arrive first.
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  EXPECT_EQ(c.finish().status, 0);
}

// Whether `pid` has `sig` waiting, sent to it as a process.
bool signal_waits(pid_t pid, int sig) {
  // ShdPnd is a hex mask in which signal n is bit n - 1. SIGTSTP is 20, so a mask of 80000 shifted
  // right by 19 leaves 1. If the process is gone the file does not open, and the answer is false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("ShdPnd:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
  }
  return false;
}

// Whether the process is stopped (or traced), as the system shows it.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // looked for. The state letter is two places after it, as in "42 (ombrel) T 1".
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'T' || line[close + 2] == 't');
}

// Started by a program, with no terminal and in that program's group, the
// gatekeeper leaves a helper's stop between the helper and its sender: it
// stops no one else, not itself either, and the helper, continued by whoever
// stopped it, has its channel served.
TEST_F(GatekeeperTest, WithNoTerminalAHelpersStopStopsNoOneElseAndItsChannelIsStillServed) {
  // Another member of the group, which keeps a stop sent to it waiting.
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  pid_t other = fork();
  if (other == 0) {
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // Blocked before the process joins the group, so a SIGTSTP stays pending, where signal_waits
    // can see it, and does not stop the process.
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    setpgid(0, 0);
    // Its own copy of the write end must go, or the read below would never see the end of the
    // pipe.
    close(hold[1]);
    char c;
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(hold[0]);
  // Parent and child both set the group, so it exists by now whichever ran first. The gatekeeper
  // joins it next and could not join a group that is not there.
  ASSERT_EQ(setpgid(other, other), 0);
  // Signal 20 is SIGTSTP, whose default action stops the helper inside raise(). Once continued, it
  // goes on to the request and then exits with 6.
  Child c = start({"run", vouched(), "groups", "die:20",
                   R"(req:{"op":"set","account":"pc-1","value":"k1"})", "exit:6"},
                  {}, {}, [other] { setpgid(0, other); });
  auto g = c.line();
  ASSERT_TRUE(g && g->starts_with("groups "));
  const auto helper = static_cast<pid_t>(groups_of(g->substr(7)).at(0));
  // Waits at most 6000 times 10 ms, about a minute, and leaves as soon as the helper is stopped.
  for (int i = 0; i < 6000 && !stopped(helper); ++i) usleep(10'000);
  ASSERT_TRUE(stopped(helper)) << "the helper stops itself";
  kill(helper, SIGCONT);
  // The wait has a limit because a gatekeeper that had stopped along with its helper would never
  // answer.
  const auto reply = c.line(30'000);
  EXPECT_EQ(reply, R"(reply {"ok":true})") << "the helper's request was not served";
  if (!reply) kill(c.pid, SIGCONT);  // a stopped gatekeeper would hold the test
  EXPECT_FALSE(signal_waits(other, SIGTSTP)) << "the group's other member was sent the stop";
  EXPECT_EQ(c.finish().status, 6);
  // Closing the write end lets the other process finish, so it must come before the wait for it.
  close(hold[1]);
  waitpid(other, nullptr, 0);
}

// A terminal driven as a person does, with a real shell's job control.
class Terminal {
 public:
  // Takes over the descriptor and closes it at the end, so the caller does not close it.
  explicit Terminal(int master) : master_(master) {}
  ~Terminal() { close(master_); }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // The first line from here on that holds `prefix`, from there on (the rest
  // of what the terminal shows, such as the echo of typed keys, is passed over).
  std::optional<std::string> line(const std::string& prefix) {
    for (;;) {
      std::size_t at = 0;
      while (at < seen_.size()) {
        std::size_t end = seen_.find_first_of("\r\n", at);
        // An unfinished line is left for the next read. If "sig 1" has arrived and the "2" has
        // not, returning now would report the wrong signal.
        if (end == std::string::npos) break;
        std::string l = seen_.substr(at, end - at);
        at = end + 1;
        if (std::size_t from = l.find(prefix); from != std::string::npos) {
          // What follows the found line stays in the buffer, so successive calls walk through the
          // output in order.
          seen_.erase(0, at);
          return l.substr(from);
        }
      }
      // Drops the complete lines that did not match and keeps the unfinished one.
      seen_.erase(0, at);
      // A bound on the wait, so a broken build fails instead of hanging.
      pollfd p{master_, POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 20000) != 1) return std::nullopt;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The text shown from here on up to and including `text`.
  bool shows(const std::string& text) {
    // Unlike line(), this needs no line end. The buffer is kept whole between reads, so a text
    // that arrives in two pieces is still found.
    for (;;) {
      if (std::size_t at = seen_.find(text); at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 20000) != 1) return false;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_;
  std::string seen_;
};

TEST_F(GatekeeperTest, AShellsJobControlWorksOnTheHelper) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Terminal t(master);
  const fs::path h = vouched();
  // Interactive mode gives bash its job control, and skipping the startup files keeps a user's own
  // prompt or settings out of the output.
  Child shell = Child::start({"/bin/bash", "--norc", "--noprofile", "-i"},
                             env({"PS1=$ ", "TERM=dumb"}), dir_, [slave] {
                               setsid();
                               ioctl(slave, TIOCSCTTY, 0);
                               // All three standard streams move to the terminal, in place of the
                               // pipes Child made, so what the shell and the helper print is read
                               // through the Terminal.
                               dup2(slave, 0);
                               dup2(slave, 1);
                               dup2(slave, 2);
                             });
  close(slave);
  t.type(gate_.string() + " run " + h.string() + " groups signals exit:4\n");
  // The echo of the typed command holds "groups signals", so the longer prefix is needed to pass
  // over it.
  auto g = t.line("groups pid ");
  ASSERT_TRUE(g);
  auto ids = groups_of(g->substr(7));
  ASSERT_EQ(ids.size(), 4u);
  // The shell started the gatekeeper, not the test, so its pid is known only as the helper's
  // parent.
  const pid_t gatekeeper = static_cast<pid_t>(ids[1]);
  EXPECT_EQ(ids[2], ids[0]) << "the helper's own group";
  EXPECT_EQ(ids[3], ids[0]) << "holds the terminal";
  ASSERT_TRUE(t.line("ready"));

  t.type("\x03");  // Ctrl-C reaches the helper's group, once
  EXPECT_EQ(t.line("sig "), "sig 2");
  t.type("\x1a");  // Ctrl-Z stops the helper, and the shell sees its job stop
  // The word comes from the shell, not from the helper: bash prints it once it sees that its job
  // has stopped.
  ASSERT_TRUE(t.shows("Stopped"));
  t.type("kill -USR2 %1\n");  // to the job's group: reaches the stopped helper once
  t.type("fg\n");             // the helper goes on, with the terminal
  EXPECT_EQ(t.line("sig "), "sig 12");
  // A second Ctrl-C shows that fg gave the terminal back to the helper's group and not just to the
  // gatekeeper's.
  t.type("\x03");
  EXPECT_EQ(t.line("sig "), "sig 2");
  // Sent to the gatekeeper alone, so the helper can get it only by relay. It ends the signals
  // action, and exit:4 follows.
  kill(gatekeeper, SIGUSR1);
  EXPECT_EQ(t.line("sig "), "sig 10");
  t.type("echo status=$?\n");
  // The echoed command reads "status=$?", so only the shell's answer can match. The 4 is the
  // helper's status, still passed on after a stop and a continue.
  EXPECT_TRUE(t.line("status=4"));
  t.type("exit\n");
  // Waits for the shell while the terminal is still open; Terminal closes it when the test
  // returns.
  shell.finish();
}

}  // namespace
}  // namespace key_test
