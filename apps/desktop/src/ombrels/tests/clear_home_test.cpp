// clear_home on temporary trees: what a shared and a whole home lose and
// keep, the front door's home, the keychain programs each keystore runs
// (fakes that record their arguments, and the real gatekeeper), and homes
// that cannot be looked at.
#include "ombrels/clear_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using ombrels_test::TempApp;

// Gives each test its own tree under /tmp, with a home that does not exist until a test writes
// into it. OMBREL_FAKES must be set, as SetUp builds the fake programs' path from it.
class ClearHome : public ::testing::Test {
 protected:
  // The fakes go to the front of PATH, so a keychain program named without a folder resolves to a
  // fake before an installed one. `security` is given by its full path instead.
  void SetUp() override {
    // A writable array, because `mkdtemp` replaces the X's in place.
    char tmpl[] = "/tmp/clear-home-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ / ".ombrel-b.example";
    fakes_ = fs::path(std::getenv("OMBREL_FAKES")) / "keychain";
    ::setenv("PATH", (fakes_.string() + ":" + std::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_KEYCHAIN_RECORD", (root_ / "record").c_str(), 1);
    keystore_.security = fakes_ / "security";
  }
  void TearDown() override { fs::remove_all(root_); }

  void file(const std::string& name, const std::string& text = "x") {
    TempApp::write(home_ / name, text);
  }
  // Writes the record from which `clear_home` learns which keystore to ask and under which account
  // the sign-in is kept.
  void machine(const std::string& id, const std::string& keystore) {
    file("machine.json", nlohmann::json{{"machine", id}, {"keystore", keystore}}.dump());
  }
  // A record file that was never written reads as empty text, which is how tests show that no
  // program ran.
  std::string record() const {
    std::ifstream in(root_ / "record");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Looks at the entry itself and does not follow links, so a link counts as present even when its
  // target is gone.
  bool has(const std::string& name) const { return fs::exists(fs::symlink_status(home_ / name)); }

  fs::path root_, home_, fakes_;
  Keystore keystore_;
};

// `home_` is never created here, and clearing it must succeed both whole and shared.
TEST_F(ClearHome, MissingHomeIsClearedAlready) {
  EXPECT_TRUE(clear_home(home_, true, keystore_));
  EXPECT_TRUE(clear_home(home_, false, keystore_));
  // A file where a folder of the path would be: the home cannot be there either.
  TempApp::write(root_ / "plain", "x");
  EXPECT_TRUE(clear_home(root_ / "plain" / "home", true, keystore_));
}

TEST_F(ClearHome, AHomeThatCannotBeLookedAtIsNotGone) {
  // A link that points at itself cannot be followed: that is no proof the
  // home is gone, so the entry must stay.
  fs::create_symlink(root_ / "loop", root_ / "loop");
  auto looped = clear_home(root_ / "loop" / "home", true, keystore_);
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().find((root_ / "loop" / "home").string()), std::string::npos);
  // A name of 300 characters is over the 255-byte limit usual for one path component, so the
  // look-up fails with an error other than "not found".
  auto too_long = clear_home(root_ / std::string(300, 'a'), true, keystore_);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("too long"), std::string::npos) << too_long.error();
}

// The first list is what a shared home must lose, folders included. The second is what must
// survive, among it `notes.txt`, which no part of the app claims: shared clearing removes known
// names, not everything it finds.
TEST_F(ClearHome, SharedHomeLosesOnlyTheServersOwnFiles) {
  for (const char* name : {"config.json", "machine-secret.dpapi", "login-pending.dpapi",
                           "keystore-stand-in.json", "login-pending.json", "repos.json",
                           "state.json", "assistant-folder.json", "own-binds.json",
                           "worktrees/a/b/x", "cards/c/x", "sessions/s", "landing/l",
                           "review-empty/r"})
    file(name);
  for (const char* name : {"ombrels.json", "front/x", "helper.sock", "bin/1.4.0/.whole",
                           "repos/r/x", "notes.txt"})
    file(name);
  ASSERT_TRUE(clear_home(home_, false, keystore_));
  for (const char* gone : {"config.json", "repos.json", "state.json", "own-binds.json",
                           "worktrees", "cards", "sessions", "landing", "review-empty"})
    EXPECT_FALSE(has(gone)) << gone;
  for (const char* kept :
       {"ombrels.json", "front/x", "helper.sock", "bin/1.4.0/.whole", "repos/r/x", "notes.txt"})
    EXPECT_TRUE(has(kept)) << kept;
}

// Without `repos` the home folder itself disappears. With it, the folder stays to hold `repos` and
// everything beside that goes.
TEST_F(ClearHome, WholeHomeGoesButReposStay) {
  file("config.json");
  file("cards/c/x");
  ASSERT_TRUE(clear_home(home_, true, keystore_));
  EXPECT_FALSE(fs::exists(home_));

  file("repos/r/x");
  file("cards/c/x");
  file("bin/copy/ombrel");
  TempApp::write(root_ / "outside" / "kept", "x");
  fs::create_symlink(root_ / "outside", home_ / "link");
  ASSERT_TRUE(clear_home(home_, true, keystore_));
  EXPECT_TRUE(has("repos/r/x"));
  EXPECT_FALSE(has("cards"));
  EXPECT_FALSE(has("bin"));
  EXPECT_FALSE(has("link"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "kept"));  // a link goes, not what it points at
}

// Either marker alone is enough, even `front` as a plain file. The refusal comes before any
// deletion, so `config.json` is still there afterwards, and the same home can then be cleared as a
// shared one.
TEST_F(ClearHome, FrontDoorsHomeIsRefusedWhole) {
  for (const char* marker : {"ombrels.json", "front"}) {
    fs::remove_all(home_);
    file(marker);
    file("config.json");
    auto refused = clear_home(home_, true, keystore_);
    ASSERT_FALSE(refused) << marker;
    EXPECT_EQ(refused.error(),
              home_.string() + " is a front door's home: only its Ombrel's own files go");
    EXPECT_TRUE(has("config.json"));
    EXPECT_TRUE(clear_home(home_, false, keystore_));
    EXPECT_FALSE(has("config.json"));
  }
}

// Each row sets one fake's exit status and gives the exact commands expected, in order, with the
// error that should come back.
TEST_F(ClearHome, KeychainProgramsByKeystore) {
  const std::string service = helper_service();
  EXPECT_EQ(service, "dev.ombrel.helper");
  const std::string security = "security delete-generic-password -s " + service + " -a abc\n";
  const std::string forget = "ombrel-key forget abc\n";
  struct Row {
    const char* keystore;
    bool gatekeeper;
    const char* status_var;
    const char* status;
    std::string ran;
    std::string error;  // empty: cleared
  };
  // Status 1 from `secret-tool` and 44 from `security` count as success, just like 0. With a
  // gatekeeper present `security` runs first, and its status 45 ends the attempt before
  // `ombrel-key` is run. The gatekeeper keystore without its program fails with nothing run, and
  // `plain-file` needs no program at all.
  const std::vector<Row> rows = {
      {"secret-service", false, "FAKE_SECRET_TOOL_STATUS", "0",
       "secret-tool clear service " + service + " account abc\n", ""},
      {"secret-service", false, "FAKE_SECRET_TOOL_STATUS", "1",
       "secret-tool clear service " + service + " account abc\n", ""},
      {"secret-service", false, "FAKE_SECRET_TOOL_STATUS", "44",
       "secret-tool clear service " + service + " account abc\n",
       "the secret-service would not remove this computer's sign-in (exit 44)"},
      {"keychain", false, "FAKE_SECURITY_STATUS", "0", security, ""},
      {"keychain", false, "FAKE_SECURITY_STATUS", "44", security, ""},
      {"keychain", false, "FAKE_SECURITY_STATUS", "45", security,
       "the keychain would not remove this computer's sign-in (exit 45)"},
      {"keychain", true, "FAKE_SECURITY_STATUS", "44", security + forget, ""},
      {"gatekeeper", true, "FAKE_OMBREL_KEY_STATUS", "0", security + forget, ""},
      {"gatekeeper", true, "FAKE_OMBREL_KEY_STATUS", "1", security + forget,
       "the gatekeeper would not remove this computer's sign-in (exit 1)"},
      {"gatekeeper", true, "FAKE_SECURITY_STATUS", "45", security,
       "the gatekeeper would not remove this computer's sign-in (exit 45)"},
      {"gatekeeper", false, "FAKE_SECURITY_STATUS", "0", "", kNoGatekeeper},
      {"plain-file", true, "FAKE_SECURITY_STATUS", "0", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.keystore) + " " + r.status_var + "=" + r.status);
    fs::remove_all(home_);
    // Removed for each row so that `ran` is compared with this row's commands alone.
    fs::remove(root_ / "record");
    machine("abc", r.keystore);
    file("state.json");
    ::setenv(r.status_var, r.status, 1);
    // A fresh copy, so a gatekeeper set for one row does not carry over to the next.
    Keystore k = keystore_;
    if (r.gatekeeper) k.gatekeeper = fakes_ / "ombrel-key";
    auto cleared = clear_home(home_, false, k);
    ::unsetenv(r.status_var);
    EXPECT_EQ(record(), r.ran);
    EXPECT_FALSE(has("state.json"));  // the files go whatever the keys did
    // The computer's record goes only once its keys are gone. After a failure it stays, so a later
    // attempt still knows the id and the keystore.
    if (r.error.empty()) {
      EXPECT_TRUE(cleared);
      EXPECT_FALSE(has("machine.json"));
    } else {
      ASSERT_FALSE(cleared);
      EXPECT_EQ(cleared.error(), r.error);
      EXPECT_TRUE(has("machine.json"));
    }
  }
}

// Too long by one, a space, a slash and an empty id: each is refused before a keychain program
// runs. The other files still go, but `machine.json` stays and so does the home, although it was
// to go whole.
TEST_F(ClearHome, ComputerIdsTheKeystoreCannotName) {
  for (const std::string& id : {std::string(129, 'a'), std::string("a b"), std::string("a/b"),
                               std::string("")}) {
    fs::remove_all(home_);
    fs::remove(root_ / "record");
    machine(id, "secret-service");
    file("cards/c/x");
    auto cleared = clear_home(home_, true, keystore_);
    ASSERT_FALSE(cleared) << id;
    EXPECT_EQ(cleared.error(), kBadComputerId);
    EXPECT_EQ(record(), "");
    EXPECT_TRUE(has("machine.json"));
    EXPECT_FALSE(has("cards"));
  }
  // 128 characters of the allowed kinds are a name.
  fs::remove_all(home_);
  // 125 letters and the three signs make exactly 128, the longest id accepted.
  machine(std::string(125, 'a') + "-._", "secret-service");
  EXPECT_TRUE(clear_home(home_, true, keystore_));
  EXPECT_FALSE(fs::exists(home_));
}

// A record that cannot be read as two texts names no key, so the clearing succeeds and the record
// goes too. A record that does name one stays when its program cannot be started.
TEST_F(ClearHome, RecordsThatNameNoKeysAndMissingPrograms) {
  // Not JSON, or without the two texts: nothing to delete.
  for (const std::string& text : {std::string("{"), std::string(R"({"machine":"abc"})"),
                                 std::string(R"({"machine":1,"keystore":"keychain"})")}) {
    fs::remove_all(home_);
    file("machine.json", text);
    EXPECT_TRUE(clear_home(home_, false, keystore_)) << text;
    EXPECT_FALSE(has("machine.json"));
  }
  EXPECT_EQ(record(), "");
  // A keychain program that is not there is a failure, and the record stays.
  machine("abc", "secret-service");
  Keystore k = keystore_;
  k.secret_tool = "no-such-secret-tool";
  auto cleared = clear_home(home_, false, k);
  ASSERT_FALSE(cleared);
  // The same text `run_program` gives for a program that cannot start: its name, then the system's
  // error.
  EXPECT_EQ(cleared.error(), "no-such-secret-tool: No such file or directory");
  EXPECT_TRUE(has("machine.json"));
  // Without the system keychain's tool only the gatekeeper runs.
  k = keystore_;
  // A missing `security` is passed over, unlike the missing `secret_tool` above, and the
  // gatekeeper's success is then enough.
  k.security = root_ / "no-security";
  k.gatekeeper = fakes_ / "ombrel-key";
  machine("abc", "keychain");
  EXPECT_TRUE(clear_home(home_, false, k));
  EXPECT_EQ(record(), "ombrel-key forget abc\n");
}

// Needs OMBREL_BUILD_DIR to point at a build holding `ombrel-key`. XDG_DATA_HOME is moved into the
// temporary tree, where the test later plants the broken keychain file.
TEST_F(ClearHome, TheRealGatekeeperForgets) {
  const fs::path key = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "bin" / "ombrel-key";
  ASSERT_TRUE(fs::exists(key));
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  Keystore k;
  k.security = root_ / "no-security";
  k.gatekeeper = key;
  // No entry for that computer: nothing to delete, and that is success.
  machine("abc", "gatekeeper");
  EXPECT_TRUE(clear_home(home_, false, k));
  EXPECT_FALSE(has("machine.json"));
  // A keychain file it cannot read: it says so with its status.
  TempApp::write(root_ / "data" / "ombrel" / "keychains" / "login.keychain", "not a keychain\n");
  machine("abc", "gatekeeper");
  // The program's own exit status 1 must come through as the gatekeeper's error, with the
  // computer's record kept for another attempt.
  auto cleared = clear_home(home_, false, k);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "the gatekeeper would not remove this computer's sign-in (exit 1)");
  EXPECT_TRUE(has("machine.json"));
}

}  // namespace
}  // namespace ombrels
