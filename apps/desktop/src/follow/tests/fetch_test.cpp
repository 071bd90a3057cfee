// Signatures made with Debian's minisign, and helper archives and published
// manifests fetched over HTTPS on loopback from the stand-in server.
#include "follow/fetch.h"
#include "follow/limits.h"

#include <gtest/gtest.h>

#include "fakes/server/server.h"
#include "fixture.h"
#include "follow/settings.h"
#include "follow/signature.h"

namespace follow {
namespace {

using namespace follow::testing;

// Text of the last step of verify, reached only when key and signature have both parsed; tests
// that expect it prove that the earlier steps passed.
const std::string kNotOurs =
    "its signature was not made with the app's update key, so it was not used.";

// Gives each test its own folder with a freshly made key pair named "maker", whose public half is
// key_.
class SignedTest : public ::testing::Test {
 protected:
  // Proxy settings from the developer's environment could send the loopback requests elsewhere, so
  // they are removed before anything is fetched.
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    dir_ = temp_folder("fetch");
    key_ = make_key(dir_, "maker");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string key_;
};

// Walks verify from its last step back through the earlier ones: signatures that parse but do not
// match, then keys and signatures that fail to decode or parse.
TEST_F(SignedTest, OnlyPrehashedSignaturesByTheKeyPass) {
  const std::string data = "the archive's bytes";
  std::string good = sign(dir_, "maker", data);
  EXPECT_TRUE(verify(data, good, key_));
  EXPECT_TRUE(verify(data, "  \n" + good + "\n", " " + key_ + "\n"));  // trimmed
  // One added byte is enough to make the signature wrong for the data.
  EXPECT_EQ(verify(data + "!", good, key_).error(), kNotOurs);
  // The -l option makes minisign sign in its legacy form, without hashing the data first. Such a
  // signature parses, so it is refused with the same message as a foreign key's.
  EXPECT_EQ(verify(data, sign(dir_, "maker", data, "-l"), key_).error(), kNotOurs);
  make_key(dir_, "other");
  EXPECT_EQ(verify(data, sign(dir_, "other", data), key_).error(), kNotOurs);

  // The signature is good in the three key checks, so the error can come only from the key.
  EXPECT_EQ(verify(data, good, "not base64!").error(), "the app's update key is not base64.");
  // No UTF-8 sequence starts with 0xff, so these bytes decode from base64 but are not text.
  EXPECT_EQ(verify(data, good, security::base64("\xff\xfe")).error(),
            "the app's update key is not text.");
  EXPECT_TRUE(verify(data, good, security::base64("just text"))
                  .error()
                  .starts_with("the app's update key does not read: "));
  EXPECT_EQ(verify(data, "@@@", key_).error(), "the helper's signature is not base64.");
  // A signature that lost its last character is reported as bad base64 and not as a mismatch.
  EXPECT_EQ(verify(data, good.substr(0, good.size() - 1), key_).error(),
            "the helper's signature is not base64.");
  // 0xc3 opens a two-byte sequence, and "(" cannot be its second byte.
  EXPECT_EQ(verify(data, security::base64("\xc3("), key_).error(),
            "the helper's signature is not text.");
  // Only the comment line is there, with no signature line after it. Just the start of the message
  // is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(verify(data, security::base64("untrusted comment: x\n"), key_)
                  .error()
                  .starts_with("the helper's signature does not read: "));
}

// Ties the key compiled into the app to the secret that the environment names: what that secret
// signs must pass, and what the unrelated "maker" key signs must not.
TEST_F(SignedTest, TheBuiltInUpdateKeyIsTheBuildsOwn) {
  const char* secret = std::getenv("OMBREL_DEV_UPDATE_SECRET");
  // Skipping returns from the test, so the copy below is reached only with a path that is set and
  // not empty.
  if (!secret || !*secret) GTEST_SKIP() << "this build trusts a release key";
  // The copy is named dev.key so that sign can be asked for the key "dev" in the test's folder.
  fs::copy_file(secret, dir_ / "dev.key");
  EXPECT_TRUE(verify("bytes", sign(dir_, "dev", "bytes"), settings::kUpdateKey));
  EXPECT_FALSE(verify("bytes", sign(dir_, "maker", "bytes"), settings::kUpdateKey));
}

// A commit is 7 to 40 lower-case hex digits, with blanks around it allowed, and is cut to its
// first seven. The lengths 6 and 41 are the nearest ones refused; "g" and capitals are no digits
// here.
TEST(PublishedTest, ShortCommits) {
  const std::string forty(40, 'a');
  EXPECT_EQ(short_commit("abcdef1"), "abcdef1");
  EXPECT_EQ(short_commit(" \tabcdef1234\n"), "abcdef1");
  EXPECT_EQ(short_commit(forty), "aaaaaaa");
  EXPECT_EQ(short_commit(forty + "a"), std::nullopt);
  EXPECT_EQ(short_commit("abcdef"), std::nullopt);
  EXPECT_EQ(short_commit("ABCDEF1"), std::nullopt);
  EXPECT_EQ(short_commit("abcdeg1"), std::nullopt);
  EXPECT_EQ(short_commit(""), std::nullopt);
}

// Starts from one manifest that is accepted and changes a single thing in each case, so an error
// can be put down to that change.
TEST(PublishedTest, ManifestChecks) {
  // The manifest has all 40 digits while the caller asks with 7, so the two are matched by their
  // shortened form.
  const std::string commit = "abcdef1234567890abcdef1234567890abcdef12";
  // Built anew on each call, so what one case changes does not reach the next.
  auto manifest = [&] {
    return nlohmann::json{{"ombrel", 1},
                          {"commit", commit},
                          {"build", "0.1.2070 (2026-12-08, abcdef1)"},
                          {"files",
                           {{"linux-x64",
                             {{"file", "helper-linux-x64-" + commit + ".tar.gz"},
                              {"signature", std::string(40, 'A')},
                              {"size", 10}}}}}};
  };
  // The signature is only forty letters A: at this step its presence and length count, not whether
  // it verifies.
  auto ok = published_file(manifest(), "abcdef1", "linux-x64");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->file, "helper-linux-x64-" + commit + ".tar.gz");
  EXPECT_EQ(ok->build, "0.1.2070 (2026-12-08, abcdef1)");

  const std::string kUnknown = "its manifest is not one this app knows.";
  const std::string kCommit = "its manifest is for another commit.";
  const std::string kBuild = "its manifest names a build that is not this commit's.";
  const std::string kSystem = "it has no helper for this system (linux-x64).";
  const std::string kSignature = "its manifest has no signature for this system's helper.";
  struct Case {
    std::string what;
    std::function<void(nlohmann::json&)> change;
    std::string error;  // empty: accepted
  };
  // Gives a reference into the manifest it is passed, so the cases below edit that manifest in
  // place.
  auto entry = [](nlohmann::json& m) -> nlohmann::json& { return m["files"]["linux-x64"]; };
  // The format must be the integer 1: the string "1" and the floating-point 1.0 are refused too. A
  // signature of 40 characters passes and one of 39 does not. The size limit is 400 MiB, 419430400
  // bytes, and that exact size is still accepted; a size written as a string is not held against
  // the limit.
  const Case cases[] = {
      {"format as a string", [](auto& m) { m["ombrel"] = "1"; }, kUnknown},
      {"format 2", [](auto& m) { m["ombrel"] = 2; }, kUnknown},
      {"format 1.0", [](auto& m) { m["ombrel"] = 1.0; }, kUnknown},
      {"no format", [](auto& m) { m.erase("ombrel"); }, kUnknown},
      {"another commit", [](auto& m) { m["commit"] = "1234567"; }, kCommit},
      {"no commit", [](auto& m) { m.erase("commit"); }, kCommit},
      {"build of another commit", [](auto& m) { m["build"] = "0.1.2070 (2026-12-08, 1234567)"; },
       kBuild},
      {"empty build", [](auto& m) { m["build"] = ""; }, kBuild},
      {"build of 101 bytes",
       [](auto& m) { m["build"] = std::string(85, '1') + " (abcdef1, 2026-1-1)"; }, kBuild},
      {"build of 100 bytes", [](auto& m) { m["build"] = std::string(89, '1') + " (abcdef1)"; }, ""},
      {"no entry", [](auto& m) { m["files"].erase("linux-x64"); }, kSystem},
      {"only macos-x64",
       [&](auto& m) {
         // The Linux entry is copied whole under another system's name, so the file list stays
         // well formed and lacks only the system asked for.
         m["files"] = {{"macos-x64", entry(m)}};
       },
       kSystem},
      {"short file name", [&](auto& m) { entry(m)["file"] = "helper-linux-x64-abcdef1.tar.gz"; },
       kSystem},
      {"signature of 39", [&](auto& m) { entry(m)["signature"] = std::string(39, 'A'); },
       kSignature},
      {"signature of 4001", [&](auto& m) { entry(m)["signature"] = std::string(4001, 'A'); },
       kSignature},
      {"size above the limit", [&](auto& m) { entry(m)["size"] = 419430401; },
       "the published helper is larger than any helper should be."},
      {"size at the limit", [&](auto& m) { entry(m)["size"] = 419430400; }, ""},
      {"size as a string", [&](auto& m) { entry(m)["size"] = "999999999999"; }, ""},
  };
  // The trace adds the case's description to a failure, which would otherwise show only this
  // loop's lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json m = manifest();
    c.change(m);
    auto got = published_file(m, "abcdef1", "linux-x64");
    // An empty error stands for acceptance. In the other branch an unexpected success is compared
    // as "", so it fails with the expected message shown.
    if (c.error.empty())
      EXPECT_TRUE(got) << got.error();
    else
      EXPECT_EQ(got ? "" : got.error(), c.error);
  }
}

// The path must start with a literal /app/ and must not climb out of it. The longest one accepted
// here is 299 characters, 5 for the folder and 294 for the name; 300 is refused.
TEST(ArchiveUrlTest, OnlyPathsInTheServersAppFolder) {
  EXPECT_EQ(archive_url("https://nas.local:8443", "/app/helper.tar.gz")->href(),
            "https://nas.local:8443/app/helper.tar.gz");
  EXPECT_TRUE(archive_url("https://nas.local", "/app/" + std::string(294, 'a')));
  // A single dot inside a name is no step.
  EXPECT_EQ(archive_url("https://nas.local", "/app/helper%2etar.gz")->href(),
            "https://nas.local/app/helper%2etar.gz");
  // Escapes count as what they stand for: %2e is a dot, %2f a slash and %5c a backslash, in either
  // case of the hex digits. The folder itself may not be escaped, so /ap%70/x is refused though it
  // decodes to /app/x. The items are spelled as std::string because the list's type is deduced and
  // they must all agree.
  for (std::string bad :
       {std::string("/apps/x"), std::string("/app"), std::string("app/x"), std::string("/app/../x"),
        std::string("/app/a..b"), std::string("/app//x"), std::string("/app/a\\b"),
        "/app/" + std::string(295, 'a'), std::string("/app/%2e%2e/ombrel-app.json"),
        std::string("/app/%2E%2e/x"), std::string("/app/.%2e/x"), std::string("/app/%2e./x"),
        std::string("/app/..%2fx"), std::string("/app/%2e%2e%2fx"), std::string("/app/a%2f%2fb"),
        std::string("/app/a%5cb"), std::string("/app/%2E%2E%5Cx"), std::string("/app%2fx"),
        std::string("/ap%70/x")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(archive_url("https://nas.local", bad).error(),
              "the server names its helper at " + bad + ", which is not in its own /app/ folder.");
  }
}

class FetchTest : public SignedTest {
 protected:
  // Passes the server's own certificate along, without which the fetches would fail on an unknown
  // issuer.
  Network network(std::vector<std::string> downloads = {}) {
    return {std::move(downloads), server_.ca_file()};
  }
  std::string base() const { return server_.origin() + "/download"; }
  // Publishes a helper for kCommit at `at` and gives the archive.
  std::string publish(const std::string& at) {
    // The location is part of the bytes, so a test that compares archives also learns which
    // location was used.
    std::string archive = "archive bytes " + at;
    nlohmann::json m = {{"ombrel", 1},
                        {"commit", kCommit},
                        {"build", "0.1.2070 (2026-12-08, abcdef1)"},
                        {"files",
                         {{"linux-x64",
                           {{"file", "helper-linux-x64-abcdef1.tar.gz"},
                            {"signature", sign(dir_, "maker", archive)}}}}}};
    // The file name carries the commit exactly as the manifest writes it, here the short form;
    // ManifestChecks shows a short name refused beside a full commit.
    server_.serve(at + "/helper-abcdef1.json", m.dump());
    server_.serve(at + "/helper-linux-x64-abcdef1.tar.gz", archive);
    return archive;
  }
  static constexpr const char* kCommit = "abcdef1";
  fakes::Server server_;
};

// Fetches from the server itself, first with success and then with one thing wrong at a time: the
// address, the size, the signature and the certificate.
TEST_F(FetchTest, TheServersOwnArchive) {
  std::string archive = "server archive";
  server::HelperFile file{"/app/helper.tar.gz", sign(dir_, "maker", archive), 0, ""};
  server_.serve("/app/helper.tar.gz", archive);
  auto got = fetch_checked(server_.origin(), file, key_, network());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, archive);

  // No redirect is followed from the server.
  server_.redirect("/app/moved.tar.gz", "/app/helper.tar.gz");
  file.url = "/app/moved.tar.gz";
  EXPECT_EQ(fetch_checked(server_.origin(), file, key_, network()).error(),
            server_.origin() + "/app/moved.tar.gz answered 302 Found.");

  file.url = "/app/missing.tar.gz";
  EXPECT_EQ(fetch_checked(server_.origin(), file, key_, network()).error(),
            server_.origin() + "/app/missing.tar.gz answered 404 Not Found.");

  // One byte more than the default limit of 419430400.
  server_.declare_length("/app/huge.tar.gz", 419430401);
  file.url = "/app/huge.tar.gz";
  EXPECT_EQ(fetch_checked(server_.origin(), file, key_, network()).error(),
            "the server's helper is larger than any helper should be.");
  // The limit is a setting.
  set_limits({.archive = archive.size() - 1});
  file = {"/app/helper.tar.gz", sign(dir_, "maker", archive), 0, ""};
  EXPECT_EQ(fetch_checked(server_.origin(), file, key_, network()).error(),
            "the server's helper is larger than any helper should be.");
  // The archive is 14 bytes long, so the limit of 13 above refuses it and 14 lets it through: the
  // limit itself is allowed.
  set_limits({.archive = archive.size()});
  EXPECT_TRUE(fetch_checked(server_.origin(), file, key_, network()));
  // The limits outlive the test, so the defaults are put back for those that follow. The checks
  // since the change are EXPECTs, which do not leave the test early.
  set_limits(Limits{});

  // The signature is by the right key but over other bytes, so the download succeeds and the check
  // of its content refuses it.
  file = {"/app/helper.tar.gz", sign(dir_, "maker", "other bytes"), 0, ""};
  EXPECT_EQ(fetch_checked(server_.origin(), file, key_, network()).error(), kNotOurs);

  // Without the test's certificate the system's store does not know it.
  file = {"/app/helper.tar.gz", sign(dir_, "maker", archive), 0, ""};
  // The text after the address comes from the failed connection and may vary, so only the start is
  // compared.
  EXPECT_TRUE(fetch_checked(server_.origin(), file, key_, Network{})
                  .error()
                  .starts_with("could not fetch " + server_.origin() + "/app/helper.tar.gz: "));
}

// Redirects are followed for published helpers, unlike for the server's own archive, but only up
// to a limit.
TEST_F(FetchTest, PublishedHelpersFollowUpToThreeRedirects) {
  std::string archive = publish("/real");
  // /download/helper-abcdef1.json → /r2 → /r3 → /real: three redirects.
  server_.redirect("/download/helper-abcdef1.json", "/r2/helper-abcdef1.json");
  server_.redirect("/r2/helper-abcdef1.json", "/r3/helper-abcdef1.json");
  server_.redirect("/r3/helper-abcdef1.json", "/real/helper-abcdef1.json");
  // The archive takes one redirect after the manifest took three. That makes four in all and still
  // passes, so the count starts afresh with each request.
  server_.redirect("/download/helper-linux-x64-abcdef1.tar.gz",
                   "/real/helper-linux-x64-abcdef1.tar.gz");
  auto got = fetch_published(kCommit, key_, network({base()}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->archive, archive);
  EXPECT_EQ(got->build, "0.1.2070 (2026-12-08, abcdef1)");

  // A fourth is refused.
  server_.redirect("/download/helper-abcdef1.json", "/r1/helper-abcdef1.json");
  // This puts /r1 in front of the chain set up above, which is still in place: /r1, /r2, /r3 and
  // /real are four steps.
  server_.redirect("/r1/helper-abcdef1.json", "/r2/helper-abcdef1.json");
  auto refused = fetch_published(kCommit, key_, network({base()}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(base() + ": could not fetch " + base() +
                                          "/helper-abcdef1.json: "))
      << refused.error();
}

// Locations are tried in the order given. The first good one ends the search, and if none is good,
// the error holds each one's reason in that order, joined by a space.
TEST_F(FetchTest, EachLocationsFailureIsJoined) {
  // The first answers 404, the second is not there at all.
  std::string unreachable = "https://127.0.0.1:1/download";
  // Port 1 on loopback is expected to have no listener, so the connection itself fails.
  auto got = fetch_published(kCommit, key_, network({base(), unreachable}));
  ASSERT_FALSE(got);
  // A 404 is told as nothing being published, while the 500 further down is reported with its
  // address and status.
  std::string first = base() + ": nothing is published there for it.";
  std::string second = unreachable + ": could not fetch " + unreachable + "/helper-abcdef1.json: ";
  EXPECT_TRUE(got.error().starts_with(first + " " + second)) << got.error();

  // The first fails a check; the second has a good one.
  server_.serve("/download/helper-abcdef1.json", "not json");
  // The manifest at the first location now arrives but does not parse, which must not stop the
  // search before the mirror.
  std::string archive = publish("/mirror");
  got = fetch_published(kCommit, key_, network({base(), server_.origin() + "/mirror"}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->archive, archive);

  // Oversize archives, and other statuses, name the location.
  server_.serve("/download/helper-abcdef1.json", "{}", 500);
  // Only the mirror's archive is replaced; its manifest from publish stays and gives no size, so
  // the excess shows only when the archive is asked for.
  server_.declare_length("/mirror/helper-linux-x64-abcdef1.tar.gz", 419430401);
  got = fetch_published(kCommit, key_, network({base(), server_.origin() + "/mirror"}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base() + ": " + base() +
                             "/helper-abcdef1.json answered 500 Internal Server Error. " +
                             server_.origin() +
                             "/mirror: the published helper is larger than any helper should be.");
  // One request for each of the two runs that listed the mirror; the first run of this test named
  // the unreachable location instead.
  EXPECT_EQ(server_.hits("/mirror/helper-abcdef1.json"), 2);
}

// The JSON is cut off after the colon. The message names the location first and then the
// manifest's full address, so base() appears twice.
TEST_F(FetchTest, AManifestThatIsNotJsonNamesItsUrl) {
  server_.serve("/download/helper-abcdef1.json", "{\"ombrel\":");
  EXPECT_EQ(fetch_published(kCommit, key_, network({base()})).error(),
            base() + ": " + base() + "/helper-abcdef1.json is not a helper manifest.");
}

}  // namespace
}  // namespace follow
