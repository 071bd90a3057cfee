// An update's signature check with keys and signatures made by Debian's
// minisign, and the floor test.
#include "update/signed.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace update {
namespace {

using namespace follow::testing;

// Signs a short text with real key pairs to check what signed_for accepts and the exact words it
// refuses with, then compares versions with below_app_floor. The key pairs and their folder are
// made once for the suite and kept in statics that the tests only read. The signature tables write
// success as an empty error, so a row fails on a wrong verdict as well as on wrong words.
class SignedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = temp_folder("update-signed");
    key_ = make_key(dir_, "app");
    other_ = make_key(dir_, "other");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // The comment goes between single quotes, so it can carry spaces and tabs but no single quote of
  // its own. What extra holds is put before -t, as with -l for a legacy signature.
  static std::string signed_as(const std::string& comment, const std::string& key = "app",
                               const std::string& extra = "") {
    return sign(dir_, key, kBytes, fmt::format("{} -t '{}'", extra, comment));
  }
  static inline const std::string kBytes = "the new app";
  static inline fs::path dir_;
  static inline std::string key_, other_;
};

// Fields are split at tabs, spaces around the version are dropped, and the first version field
// decides: 0.1.30 then 0.1.29 passes, the reverse is refused as 0.1.29. The field name is
// case-sensitive, so Version: counts as no version.
TEST_F(SignedTest, TheTrustedCommentMustNameTheWantedVersion) {
  const std::string no_version =
      "The update offered as Ombrel 0.1.30 does not say in its signature which version it is (a "
      "release from before 0.1.27), so it was not used.";
  struct Case {
    std::string comment, error;
  } cases[] = {
      {"version:0.1.30", ""},
      {"version: 0.1.30 ", ""},
      {"timestamp:1\tversion:0.1.30\tfile:x", ""},
      {"version:0.1.30\tversion:0.1.29", ""},
      {"version:0.1.29\tversion:0.1.30",
       "The update offered as Ombrel 0.1.30 was signed as Ombrel 0.1.29, so it was not used."},
      {"Version:0.1.30", no_version},
      {"timestamp:1", no_version},
  };
  for (const auto& c : cases) {
    auto ok = signed_for(kBytes, signed_as(c.comment), key_, "0.1.30");
    EXPECT_EQ(ok ? std::string() : ok.error(), c.error) << c.comment;
  }
}

TEST_F(SignedTest, AnythingButOurKeysPrehashedSignatureIsRefused) {
  const std::string good = signed_as("version:0.1.30");
  const std::string not_ours =
      "The update was not signed with Ombrel's update key, so it was not used.";
  // A legacy signature is refused although the right key made it over the right bytes, and in the
  // same words as a foreign key's.
  struct Case {
    const char* name;
    std::string bytes, signature, key, error;
  } cases[] = {
      {"another key", kBytes, signed_as("version:0.1.30", "other"), key_, not_ours},
      {"changed bytes", kBytes + "!", good, key_, not_ours},
      {"legacy form", kBytes, signed_as("version:0.1.30", "app", "-l"), key_, not_ours},
      {"key not base64", kBytes, good, "%%%", "The app's update key does not read."},
      {"key not a key", kBytes, good, security::base64("hello"),
       "The app's update key does not read."},
      {"signature not base64", kBytes, "%%%", key_, "The update's signature does not read."},
      {"signature not one", kBytes, security::base64("hello\n"), key_,
       "The update's signature does not read."},
  };
  for (const auto& c : cases) {
    auto ok = signed_for(c.bytes, c.signature, c.key, "0.1.30");
    EXPECT_EQ(ok ? std::string() : ok.error(), c.error) << c.name;
  }
  // The newline after the key does no harm: the key still reads, and the refusal is about whose
  // signature it is.
  EXPECT_EQ(signed_for(kBytes, good, other_ + "\n", "0.1.30").error(), not_ours);
}

TEST(UpdateFloor, BelowTheFloor) {
  struct Case {
    std::string version;
    bool below;
  } cases[] = {
      {"0.1.26", true},   {" 0.1.26\n", true},    {"0.1.27", false},       {"0.1.30", false},
      {"0.0.99", true},   {"1.0.0", false},       {"0.1.27-rc.1", true},   {"0.1.27+b1", false},
      {"abc", false},     {"", false},            {"0.1", false},          {"0.1.026", false},
  };
  // Space around the version is trimmed, and text that is no full version, such as 0.1 or 0.1.026
  // with its leading zero, is not below the floor. A pre-release of 0.1.27 is below it, a build
  // suffix is not.
  for (const auto& c : cases) EXPECT_EQ(below_app_floor(c.version, "0.1.27"), c.below) << c.version;
  EXPECT_TRUE(below_app_floor("1.0.0-alpha", "1.0.0-alpha.1"));
  EXPECT_TRUE(below_app_floor("1.0.0-alpha.1", "1.0.0-alpha.beta"));
  // Numeric parts compare as numbers: 2 is below 11, though as text 11 would sort first.
  EXPECT_TRUE(below_app_floor("1.0.0-beta.2", "1.0.0-beta.11"));
  EXPECT_FALSE(below_app_floor("1.0.0-rc.1", "1.0.0-beta.11"));
  EXPECT_FALSE(below_app_floor("0.1.27", " 0.1.28"));  // the floor is not trimmed
}

}  // namespace
}  // namespace update
