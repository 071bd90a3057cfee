// Code signatures on real program files and running processes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/security/code.h"
#include "platform/security/code_signing.h"
#include "platform/security/digest.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// Signs copies of small system programs and checks them against requirement texts, both as files
// and as a running process, then tries the requirement language by itself. The fixture gives a
// test its own folder with an unsigned copy of a program and two fresh signing identities. Tests
// sign first and then damage, swap or run the file, so a changed result can be traced to that one
// step. The requirement tests need no files and match against a hand-made code description.
class CodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/security-code-XXXXXX";
    dir_ = mkdtemp(tmpl);
    program_ = dir_ / "prog";
    // `sleep` serves here because one test needs a process that stays alive while it is checked.
    fs::copy_file("/bin/sleep", program_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string leaf(const SigningIdentity& who) { return hex(sha1(who.certificate)); }
  // Dereferences the compiled result unchecked, so it is only for texts known to compile.
  static Requirement req(const std::string& text) { return *Requirement::compile(text); }
  OSStatus check(const std::string& requirement) {
    return Code::at_path(program_)->check_validity(req(requirement));
  }

  fs::path dir_, program_;
  SigningIdentity maker_ = SigningIdentity::generate("Maker");
  SigningIdentity other_ = SigningIdentity::generate("Someone else");
};

TEST_F(CodeTest, SignedFileSatisfiesItsCertificateAndIdentifierOnly) {
  ASSERT_TRUE(sign_code(program_, "ombrel", maker_));
  auto signing = Code::at_path(program_)->signing_information();
  ASSERT_TRUE(signing);
  EXPECT_EQ(signing->status, kSuccess);
  EXPECT_EQ(signing->info.identifier, "ombrel");
  // A SHA-1 digest has 20 bytes, hence 40 hex digits.
  EXPECT_EQ(signing->info.cdhash.size(), 40u);

  std::string mine = "certificate leaf = H\"" + leaf(maker_) + "\"";
  EXPECT_EQ(check(mine + " and identifier \"ombrel\""), kSuccess);
  // The signature itself holds here. Only the requirement is not met, which has an error of its
  // own.
  EXPECT_EQ(check(mine + " and identifier \"other\""), kReqFailed);
  EXPECT_EQ(check("certificate leaf = H\"" + leaf(other_) + "\""), kReqFailed);
  // The identifier is wrong on purpose, so success rests on the cdhash alone.
  EXPECT_EQ(check("identifier \"x\" or cdhash H\"" + signing->info.cdhash + "\""), kSuccess);
  // Only `prog` was signed, so success through the link shows that it leads to the signature of
  // its target.
  fs::create_symlink(program_, dir_ / "link");
  EXPECT_EQ(Code::at_path(dir_ / "link")->check_validity(req(mine)), kSuccess);
  EXPECT_EQ(*Code::at_path(program_)->designated_requirement(),
            "identifier \"ombrel\" and certificate leaf = H\"" + leaf(maker_) + "\"");
}

TEST_F(CodeTest, AlteredForgedOrUnsignedFilesFail) {
  std::string any = "identifier \"ombrel\"";
  EXPECT_EQ(check(any), kUnsigned);
  // Without a signature there is no certificate to name, so the requirement pins the exact
  // contents instead.
  EXPECT_TRUE(Code::at_path(program_)->designated_requirement()->starts_with("cdhash H\""));

  ASSERT_TRUE(sign_code(program_, "ombrel", maker_));
  // The temporary stream closes at the end of this statement, so the extra byte is in the file
  // before the check.
  std::ofstream(program_, std::ios::app) << 'x';
  EXPECT_EQ(check(any), kSignatureFailed);

  // A signature copied from another program does not hold for this one.
  fs::path other = dir_ / "other";
  fs::copy_file("/bin/true", other);
  // Same identifier and same maker as `prog`: only the contents can tell the two signatures apart.
  ASSERT_TRUE(sign_code(other, "ombrel", maker_));
  fs::copy_file(signature_path(other), signature_path(program_),
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(check(any), kSignatureFailed);

  // A signature that cannot be read counts as failed, not as absent, so garbage does not turn the
  // file into an unsigned one.
  std::ofstream(signature_path(program_)) << "{not json";
  EXPECT_EQ(check(any), kSignatureFailed);

  EXPECT_EQ(Code::at_path(dir_ / "missing").error(), kStaticCodeNotFound);
  EXPECT_EQ(Code::at_path(dir_).error(), kStaticCodeNotFound);
}

TEST_F(CodeTest, RunningProcessIsCheckedByTheImageItExecutes) {
  ASSERT_TRUE(sign_code(program_, "ombrel", maker_));
  pid_t pid = 0;
  std::string path = program_.string();
  char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  std::string ok = "certificate leaf = H\"" + leaf(maker_) + "\" and identifier \"ombrel\"";
  // The process may still be between fork and exec: wait until it runs the image.
  for (int i = 0; i < 2000 && fs::read_symlink(fmt::format("/proc/{}/exe", pid)) != program_; ++i) {
    // At most 2000 rounds of a millisecond or more, so a process that never reaches the image
    // holds the test for seconds, not forever.
    usleep(1000);
  }
  EXPECT_EQ(Code::of_process(pid)->check_validity(req(ok)), kSuccess);

  // Replacing the file, signature and all, does not vouch for the image already running.
  fs::path fresh = dir_ / "fresh";
  fs::copy_file("/bin/true", fresh);
  ASSERT_TRUE(sign_code(fresh, "ombrel", maker_));
  // Renaming puts a new file at the path while the process keeps executing the old one, which no
  // longer has a name. The signature must move too, or the check by path below would fail.
  fs::rename(fresh, program_);
  fs::rename(signature_path(fresh), signature_path(program_));
  EXPECT_EQ(Code::of_process(pid)->check_validity(req(ok)), kUnsigned);
  EXPECT_EQ(Code::at_path(program_)->check_validity(req(ok)), kSuccess);

  kill(pid, SIGKILL);
  // A killed child stays in the process table until it is reaped, so its pid is gone only after
  // this wait.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(Code::of_process(pid).error(), kNoSuchCode);
}

TEST(RequirementTest, CompilesTheLanguageAndRefusesTheRest) {
  for (const char* good :
       {"identifier \"a\"", "identifier = \"a.b-c\"", "cdhash H\"00ff\"",
        "certificate leaf = H\"AbCd\"",
        "(certificate leaf = H\"00\" and (identifier \"a\" or identifier \"b\")) "
        "or cdhash H\"11\" or cdhash H\"22\""}) {
    EXPECT_TRUE(Requirement::compile(good)) << good;
  }
  for (const char* bad :
       {"", "identifier", "identifier a", "cdhash H\"0g\"", "cdhash H\"0\"",
        "certificate = H\"00\"", "(identifier \"a\"", "identifier \"a\" or",
        "identifier \"a\" and and identifier \"b\"", "identifier \"a\" ;", "anchor apple"}) {
    EXPECT_EQ(Requirement::compile(bad).error(), kReqInvalid) << bad;
  }
  CodeInfo a{"a", "00ff", {}};
  EXPECT_TRUE(Requirement::compile("identifier \"b\" or identifier \"a\"")->satisfied_by(a));
  EXPECT_FALSE(Requirement::compile("identifier \"a\" and cdhash H\"0011\"")->satisfied_by(a));
  // Hex digits match whatever their case: 00FF stands for the same hash as 00ff.
  EXPECT_TRUE(Requirement::compile("cdhash H\"00FF\"")->satisfied_by(a));
  EXPECT_FALSE(Requirement::compile("certificate leaf = H\"00\"")->satisfied_by(a));
}

// Any text is read within a small stack: nesting is bounded, chains are not.
TEST(RequirementTest, DeepNestingIsRefusedAndLongChainsRead) {
  // For example, a depth of 2 gives ((identifier "a")).
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "identifier \"a\"" +
           std::string(static_cast<std::size_t>(depth), ')');
  };
  CodeInfo a{"a", "00ff", {}};
  EXPECT_TRUE(Requirement::compile(nested(64))->satisfied_by(a));
  // 65 is the first depth over the limit, as 64 was accepted above.
  for (int depth : {65, 3766, 200000}) {
    EXPECT_EQ(Requirement::compile(nested(depth)).error(), kReqInvalid) << depth;
  }
  EXPECT_EQ(Requirement::compile(std::string(200000, '(')).error(), kReqInvalid);

  std::string chain = "identifier \"x\"";
  // Even rounds add an `and`, odd ones an `or`. Neither hash is that of `a`, so the final `or
  // identifier "a"` alone makes the chain true.
  for (int i = 0; i < 200000; ++i) chain += i % 2 ? " or cdhash H\"11\"" : " and cdhash H\"22\"";
  chain += " or identifier \"a\"";
  auto long_chain = Requirement::compile(chain);
  ASSERT_TRUE(long_chain);
  EXPECT_TRUE(long_chain->satisfied_by(a));
}

}  // namespace
