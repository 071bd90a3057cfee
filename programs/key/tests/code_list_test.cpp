// The signed code list (fixtures signed with Debian's minisign) and the
// requirement made from it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "key/code_checks.h"
#include "platform/security/digest.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Both hashes are 40 hex digits, this one already in lower case and the next in upper case, so a
// missing conversion shows.
const std::string kA = "0123456789abcdef0123456789abcdef01234567";
const std::string kB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Gives each test a scratch folder with two key pairs. No program is made at the helper's path: it
// tells the reader where the list and its signature lie.
class CodeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/key-code-list-XXXXXX";
    dir_ = mkdtemp(tmpl);
    key_ = make_key("maker");
    other_key_ = make_key("other");
    helper_ = (dir_ / "ombrel").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh minisign key pair; returns the base64 of its public-key file.
  std::string make_key(const std::string& name) {
    fs::path pub = dir_ / (name + ".pub"), sec = dir_ / (name + ".key");
    std::string cmd =
        fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null 2>&1", pub.string(), sec.string());
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method returns a
    // string.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(pub).rdbuf();
    return security::base64(text.str());
  }
  void write_list(const std::string& text) { std::ofstream(dir_ / "ombrel.code.json") << text; }
  // Signs the list as it stands on disk and replaces any earlier signature. The flags go into the
  // shell command unquoted, so a caller quotes its own words; input from /dev/null keeps a prompt
  // from holding the test.
  void sign(const std::string& name, const std::string& flags = "") {
    std::string cmd =
        fmt::format("minisign -S -q {} -s '{}' -m '{}' -x '{}' </dev/null >/dev/null 2>&1", flags,
                    (dir_ / (name + ".key")).string(), (dir_ / "ombrel.code.json").string(),
                    (dir_ / "ombrel.code.json.sig").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::vector<std::string> read() { return key::read_code_list(helper_, key_); }

  fs::path dir_;
  std::string key_, other_key_, helper_;
};

// The extra member and the closing line feed must not keep the list from being read.
const std::string kList = R"({"note":"x","cdhashes":[")" + kA + R"(",")" + kB + "\"]}\n";

TEST_F(CodeListTest, AListSignedByTheKeyIsReadLowerCasedInOrder) {
  write_list(kList);
  sign("maker");
  std::string lower_b = kB;
  for (char& c : lower_b) c = static_cast<char>(std::tolower(c));
  EXPECT_THAT(read(), ElementsAre(kA, lower_b));
  EXPECT_THAT(key::read_code_list(helper_, "  \n" + key_ + "\n"), ElementsAre(kA, lower_b));

  // Named without a folder, the helper's list is the working folder's.
  fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the scratch folder
  // is removed.
  fs::current_path(dir_);
  EXPECT_THAT(key::read_code_list("ombrel", key_), ElementsAre(kA, lower_b));
  fs::current_path(before);
}

TEST_F(CodeListTest, ListsNotSignedByTheKeyAreIgnored) {
  write_list(kList);
  EXPECT_THAT(read(), IsEmpty()) << "no signature";
  sign("other");
  EXPECT_THAT(read(), IsEmpty()) << "another key";
  sign("maker", "-l");
  EXPECT_THAT(read(), IsEmpty()) << "legacy signature";
  // A good signature between the bad ones shows that the list itself is readable, and puts known
  // words in the trusted comment for the step below.
  sign("maker", "-t 'trusted words'");
  EXPECT_THAT(read(), Not(IsEmpty()));
  EXPECT_THAT(key::read_code_list(helper_, other_key_), IsEmpty()) << "the built-in key is another";
  EXPECT_THAT(key::read_code_list(helper_, "not base64"), IsEmpty());

  // The trusted comment is signed too.
  fs::path sig = dir_ / "ombrel.code.json.sig";
  std::stringstream text;
  text << std::ifstream(sig).rdbuf();
  std::string s = text.str();
  // Only the last letter changes and the length stays 13, so the file keeps its form and both
  // signatures their bytes.
  s.replace(s.find("trusted words"), 13, "trusted wordz");
  std::ofstream(sig) << s;
  EXPECT_THAT(read(), IsEmpty()) << "altered trusted comment";

  sign("maker");
  // The parser accepts trailing white space, as the parse test below shows, so the added space can
  // fail only the signature check.
  write_list(kList + " ");
  EXPECT_THAT(read(), IsEmpty()) << "list changed after signing";
}

TEST(CodeListParseTest, OneBadEntryDiscardsTheWholeList) {
  EXPECT_THAT(key::parse_code_list(R"({"cdhashes":[")" + kA + "\"]} \r\n\t"), ElementsAre(kA));
  // In order: 39 digits, a number after a good hash, no entries, a string in place of the array,
  // text after the object, a digit that is not hex, an array at the top, no member and no text.
  for (const std::string& bad : std::vector<std::string>{
           R"({"cdhashes":[")" + kA.substr(1) + "\"]}", R"({"cdhashes":[")" + kA + R"(",7]})",
           R"({"cdhashes":[]})", R"({"cdhashes":")" + kA + "\"}",
           R"({"cdhashes":[")" + kA + "\"]} x", R"({"cdhashes":[")" + kA.substr(1) + "g\"]}",
           R"([")" + kA + "\"]", std::string("{}"), std::string()}) {
    EXPECT_THAT(key::parse_code_list(bad), IsEmpty()) << bad;
  }
}

TEST(CodeRequirementTest, CertificateAndIdentifiersFirstThenListedHashes) {
  std::string cert(40, 'c');
  std::string head =
      "(certificate leaf = H\"" + cert +
      "\" and (identifier \"dev.ombrel.helper\" or identifier \"ombrel\" or identifier "
      "\"ombrel-aarch64-apple-darwin\" or identifier \"ombrel-x86_64-apple-darwin\"))";
  EXPECT_EQ(key::code_requirement(cert, {}), head);
  // A hash listed twice is written twice: the list is neither sorted nor thinned.
  EXPECT_EQ(key::code_requirement(cert, {kA, kA}),
            head + " or cdhash H\"" + kA + "\" or cdhash H\"" + kA + "\"");
  EXPECT_TRUE(key::compile_requirement(key::code_requirement(cert, {kA})));
  EXPECT_EQ(key::compile_requirement("cdhash").error(),
            "the code requirement does not read: OSStatus -67052");
}

}  // namespace
