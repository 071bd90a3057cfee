// The default keychain in a real Secret Service: items under their
// attributes, their creators, a locked collection, and the move of a keychain
// file into the service.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/security/keychain.h"
#include "secret_session.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// Runs the default keychain against a real keyring daemon on a private bus, and uses `secret-tool`
// as a second client to see what the service holds. Setup starts the daemon first and then points
// the environment at its bus and data folder, so a default keychain must be opened after that. The
// keychain file's default path falls inside the test folder too, which lets tests plant a file
// there and watch it move. The last test points the environment away from the daemon to reach the
// fallback.
struct Ran {
  int status = -1;
  std::string out;
};

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/security-secrets-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Held in an optional so that the teardown can end the session at a chosen moment.
    session_.emplace(dir_, dir_ / "data");
    // A fatal failure here skips the test body, while the teardown still runs.
    ASSERT_FALSE(session_->address().empty()) << "no keyring daemon started";
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    set_user_interaction_allowed(true);
    // Ends the daemon before the folder goes, since its files lie in there. Removal takes an error
    // code, so a leftover file does not throw out of the teardown.
    session_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // `secret-tool` with `args`, its input `in`; its status and output.
  Ran secret_tool(const std::vector<std::string>& args, const std::string& in = "") {
    // `printf %s` adds no newline, so the stored secret is exactly `in`. The texts go between
    // single quotes and so must not contain one.
    std::string cmd = "printf %s '" + in + "' | secret-tool";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    Ran r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    // The status of a pipeline is that of its last command, here `secret-tool`. An end by signal
    // becomes -1, which no exit status can equal.
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  fs::path dir_;
  std::optional<security_test::SecretSession> session_;
};

TEST_F(SecretServiceTest, ItemsLiveInTheServiceUnderTheirServiceAndAccount) {
  auto kc = Keychain::open_default();
  ASSERT_TRUE(kc) << kc.error();
  // An empty path is the sign that the items live in the service and not in a file.
  EXPECT_TRUE(kc->file().empty());
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kItemNotFound);
  ASSERT_EQ(kc->add_generic_password("svc", "a", "one"), kSuccess);
  ASSERT_EQ(kc->add_generic_password("svc", "b", "two"), kSuccess);
  EXPECT_EQ(kc->add_generic_password("svc", "a", "again"), kDuplicateItem);
  auto found = kc->find_generic_password("svc", "a", true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, "one");
  EXPECT_FALSE(kc->find_generic_password("svc", "a", false)->data);
  ASSERT_EQ(kc->modify_data(found->item, "changed"), kSuccess);

  // Any client of the service finds the item by the same two attributes.
  EXPECT_EQ(secret_tool({"lookup", "service", "svc", "account", "a"}).out, "changed");
  Ran listed = secret_tool({"search", "service", "svc", "account", "a"});
  EXPECT_EQ(secret_tool({"clear", "service", "svc", "account", "b"}).status, 0);
  // The other client removed this item, and the open keychain notices at once.
  EXPECT_EQ(kc->find_generic_password("svc", "b", false).error(), kItemNotFound);

  ASSERT_EQ(kc->delete_item(found->item), kSuccess);
  EXPECT_EQ(kc->delete_item(found->item), kInvalidItemRef);
  EXPECT_EQ(secret_tool({"lookup", "service", "svc", "account", "a"}).status, 1);
  // The whole round left no keychain file behind.
  EXPECT_FALSE(fs::exists(Keychain::default_path()));
}

TEST_F(SecretServiceTest, ItemsOfAnotherProgramCanBeFoundButNotTouched) {
  // `secret-tool` stores only the two attributes given here and no creator, so the item does not
  // count as this program's own.
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", "svc", "account", "a"}, "theirs").status,
            0);
  auto kc = Keychain::open_default();
  ASSERT_TRUE(kc);
  auto found = kc->find_generic_password("svc", "a", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kAuthFailed);
  set_user_interaction_allowed(false);
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kInteractionNotAllowed);
  EXPECT_EQ(kc->modify_data(found->item, "mine"), kInteractionNotAllowed);
  EXPECT_EQ(kc->delete_item(found->item), kInteractionNotAllowed);
  EXPECT_EQ(kc->add_generic_password("svc", "a", "mine"), kDuplicateItem);
  // The refused calls left the other program's secret as it was.
  EXPECT_EQ(secret_tool({"lookup", "service", "svc", "account", "a"}).out, "theirs");
}

// A locked collection would have to ask for the login password: nothing asks.
TEST_F(SecretServiceTest, ALockedCollectionFailsWithoutAsking) {
  auto kc = Keychain::open_default();
  ASSERT_TRUE(kc);
  ASSERT_EQ(kc->add_generic_password("svc", "a", "one"), kSuccess);
  // The command finds the private bus through the environment set in the setup. It waits for the
  // reply, so the lock request has been answered before the checks go on.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets "
                        "org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  set_user_interaction_allowed(false);
  // Attributes can be searched while the collection is locked. Only the secret needs it open, as
  // the next line shows.
  EXPECT_TRUE(kc->find_generic_password("svc", "a", false));
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kInteractionNotAllowed);
  // An item reference is just its service and account, so it can be written by hand.
  EXPECT_EQ(kc->modify_data({"svc", "a"}, "two"), kInteractionNotAllowed);
  EXPECT_EQ(kc->delete_item({"svc", "a"}), kInteractionNotAllowed);
  // A new entry is refused too, although nothing of that name exists.
  EXPECT_EQ(kc->add_generic_password("svc", "b", "two"), kInteractionNotAllowed);
}

// The items of a default keychain file move into the service, over older
// items of the same entry there, and the file goes.
TEST_F(SecretServiceTest, TheDefaultKeychainFileMovesIntoTheServiceOnce) {
  const fs::path file = Keychain::default_path();
  {
    // The inner scope drops this keychain before the default one opens and moves the file.
    auto in_file = Keychain::open(file);
    ASSERT_TRUE(in_file);
    ASSERT_EQ(in_file->add_generic_password("svc", "a", "from the file"), kSuccess);
    ASSERT_EQ(in_file->add_generic_password("svc", "b", std::string("\0\xff", 2)), kSuccess);
  }
  // Plants an entry with the same service and account as one in the file, so the move has
  // something to replace.
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", "svc", "account", "a"}, "older").status,
            0);
  auto kc = Keychain::open_default();
  ASSERT_TRUE(kc) << kc.error();
  EXPECT_TRUE(kc->file().empty());
  EXPECT_FALSE(fs::exists(file));
  // The lock file beside the keychain goes with it.
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
  EXPECT_EQ(kc->find_generic_password("svc", "a", true)->data, "from the file");
  EXPECT_EQ(kc->find_generic_password("svc", "b", true)->data, std::string("\0\xff", 2));
  // `--all` lists every match, so an old copy left next to the new one would show up.
  EXPECT_EQ(secret_tool({"search", "--all", "service", "svc", "account", "a"}).out.find("older"),
            std::string::npos);

  // Once moved, nothing is moved again.
  ASSERT_EQ(kc->delete_item({"svc", "b"}), kSuccess);
  // The file had held "b", so finding it again after its deletion would mean a second move.
  auto again = Keychain::open_default();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find_generic_password("svc", "b", false).error(), kItemNotFound);

  // A file that is no keychain stays, and the keychain does not open.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not a keychain\n";
  // Opening fails instead of quietly going on with the service, and the unreadable file is kept so
  // that its contents are not lost.
  EXPECT_EQ(Keychain::open_default().error(), kInvalidKeychain);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(SecretServiceTest, WhereNoSecretServiceAnswersTheDefaultIsTheFile) {
  for (const char* address : {"unix:path=/nonexistent/bus", ""}) {
    // The empty entry stands for having no bus address at all, so the variable is removed rather
    // than set to nothing.
    if (*address) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    auto kc = Keychain::open_default();
    ASSERT_TRUE(kc) << address;
    // The opposite of the empty path seen with a running service.
    EXPECT_EQ(kc->file(), Keychain::default_path());
  }
}

}  // namespace
