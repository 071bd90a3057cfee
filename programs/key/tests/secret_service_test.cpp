// The gatekeeper over a real Secret Service: keys kept there and nowhere in
// the person's files, forgetting from both sides, and a keychain file moving in.
#include <sys/stat.h>

#include <optional>

#include "gatekeeper_fixture.h"
#include "key/settings.h"
#include "platform/security/digest.h"
#include "platform/security/tests/secret_session.h"

namespace key_test {
namespace {

using ::testing::ElementsAre;

class SecretServiceGatekeeperTest : public GatekeeperTest {
 protected:
  void SetUp() override {
    GatekeeperTest::SetUp();
    session_.emplace(dir_, dir_ / "data");
    ASSERT_FALSE(session_->address().empty()) << "no keyring daemon started";
    session_env_ = {session_->bus_entry()};
  }
  void TearDown() override {
    session_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // `secret-tool` for the gatekeeper's entry of `account`: its status and output.
  Ended secret_tool(const std::string& verb, const std::string& account) {
    return Child::start({"/usr/bin/secret-tool", verb, "service",
                         std::string(key::settings::kServiceName), "account", account},
                        env(), dir_)
        .finish();
  }

  // The files under the test's home whose bytes hold `needle`.
  std::vector<std::string> files_holding(const std::string& needle) const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), {}};
      if (bytes.find(needle) != std::string::npos) found.push_back(e.path().string());
    }
    return found;
  }
  void expect_nowhere_in_the_home(const std::string& key) const {
    std::string upper_hex = security::hex(key);
    for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string base64 = security::base64(key);
    for (const std::string& form :
         {key, base64, base64.substr(0, base64.find('=')), security::hex(key), upper_hex}) {
      EXPECT_THAT(files_holding(form), ElementsAre()) << form;
    }
  }

  // A key as the helper makes one: letters, digits, "_" and "-".
  const std::string key_ = "k7Qv_Zr2-Lw9sTn4Xb6Yc1Md8Pe3Ga5Hf0Jj_Ku-Ri7Ol2Ws9Et4Uy6Iz1Bx3Nq8";
  std::optional<security_test::SecretSession> session_;
};

TEST_F(SecretServiceGatekeeperTest, AVouchedHelpersKeyIsKeptInTheServiceAndNowhereInTheHome) {
  fs::path h = vouched();
  Ended set = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":")" + key_ + "\"}",
                          R"(req:{"op":"get","account":"pc-1"})"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "") << "the default keychain is the Secret Service";
  EXPECT_THAT(lines(set.out, "reply "),
              ElementsAre(R"({"ok":true})", R"({"ok":true,"value":")" + key_ + "\"}"));
  Ended get = gatekeeper({"run", h, R"(req:{"op":"get","account":"pc-1"})"});
  EXPECT_THAT(lines(get.out, "reply "), ElementsAre(R"({"ok":true,"value":")" + key_ + "\"}"));
  EXPECT_EQ(secret_tool("lookup", "pc-1").out, key_);
  EXPECT_FALSE(fs::exists(keychain_));
  expect_nowhere_in_the_home(key_);

  // A helper the gatekeeper does not vouch for gets no channel to ask on.
  Ended refused = gatekeeper({"run", helper("stranger", "ombrel", &other_), "env",
                              R"(req:{"op":"get","account":"pc-1"})"});
  EXPECT_EQ(env_value(refused.out, "OMBREL_KEY_REFUSED"),
            "the helper is not one the gatekeeper vouches for (OSStatus -67050)");
  EXPECT_THAT(lines(refused.out, "fds "), ElementsAre("0 1 2"));
  EXPECT_THAT(lines(refused.out, "reply"), ElementsAre("-eof"));
}

// The gatekeeper's `forget` and the app's `secret-tool clear` reach the same items.
TEST_F(SecretServiceGatekeeperTest, ForgetAndSecretToolClearRemoveTheSameEntries) {
  fs::path h = vouched();
  Ended set = gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":"one"})",
                          R"(req:{"op":"set","account":"pc-2","value":"two"})"});
  ASSERT_THAT(lines(set.out, "reply "), ElementsAre(R"({"ok":true})", R"({"ok":true})"));

  Ended forgot = gatekeeper({"forget", "pc-1"});
  EXPECT_EQ(forgot.status, 0);
  EXPECT_EQ(forgot.err, "");
  EXPECT_EQ(secret_tool("lookup", "pc-1").status, 1);
  EXPECT_EQ(secret_tool("lookup", "pc-2").out, "two");

  EXPECT_EQ(secret_tool("clear", "pc-2").status, 0);
  Ended get = gatekeeper(
      {"run", h, R"(req:{"op":"get","account":"pc-1"})", R"(req:{"op":"get","account":"pc-2"})"});
  EXPECT_THAT(lines(get.out, "reply "),
              ElementsAre(R"({"ok":true,"value":null})", R"({"ok":true,"value":null})"));
  EXPECT_EQ(gatekeeper({"forget", "pc-2"}).status, 0) << "an absent entry is forgotten already";
}

// The Secret Service's connection runs a thread of its own; signals still
// wait for the relay, and reach the helper once each.
TEST_F(SecretServiceGatekeeperTest, SignalsReachTheHelperBesideTheServicesConnection) {
  Child c = start({"run", vouched(), "signals", "exit:7"});
  ASSERT_EQ(c.line(), "ready");
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR2}) {
    kill(c.pid, sig);
    EXPECT_EQ(c.line(), "sig " + std::to_string(sig));
  }
  kill(c.pid, SIGUSR1);
  EXPECT_EQ(c.line(), "sig 10");
  Ended e = c.finish();
  EXPECT_EQ(e.status, 7);
  EXPECT_EQ(e.err, "");
}

// Keys kept in the file while no Secret Service answered move into it once one does.
TEST_F(SecretServiceGatekeeperTest, AKeychainFileMovesIntoTheService) {
  fs::path h = vouched();
  session_env_.clear();
  Ended in_file =
      gatekeeper({"run", h, R"(req:{"op":"set","account":"pc-1","value":")" + key_ + "\"}"});
  EXPECT_EQ(in_file.err, fallback());
  ASSERT_TRUE(fs::exists(keychain_));
  struct stat st {};
  ASSERT_EQ(stat(keychain_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  session_env_ = {session_->bus_entry()};
  Ended moved = gatekeeper({"run", h, R"(req:{"op":"get","account":"pc-1"})"});
  EXPECT_EQ(moved.err, "");
  EXPECT_THAT(lines(moved.out, "reply "), ElementsAre(R"({"ok":true,"value":")" + key_ + "\"}"));
  EXPECT_FALSE(fs::exists(keychain_));
  EXPECT_EQ(secret_tool("lookup", "pc-1").out, key_);
  expect_nowhere_in_the_home(key_);

  // A named keychain file stays a file, beside the Secret Service.
  const fs::path named = dir_ / "named.keychain";
  Ended kept = gatekeeper({"run", "--keychain", named.string(), h,
                           R"(req:{"op":"set","account":"pc-3","value":"three"})"});
  EXPECT_EQ(kept.err, "");
  EXPECT_TRUE(fs::exists(named));
  EXPECT_EQ(secret_tool("lookup", "pc-3").status, 1);
}

}  // namespace
}  // namespace key_test
