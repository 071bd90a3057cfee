// The framework's updater plug-in against the stand-in server: the release
// file's address, its forms, the release test, the download's signature and
// signed-version checks, and the second check before the installer runs.
#include "framework/plugins/updater.h"

#include <gtest/gtest.h>

#include "fakes/server/server.h"
#include "fixture.h"
#include "recording_host.h"

namespace framework::plugins {
namespace {

using namespace follow::testing;

using update::testing::get;

// The fixture signs releases with a key made afresh for each test, serves them from a local server
// and records what reaches the installer. A test usually calls serve() first, then built(), then
// check(), download() and install() on the result.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy named in the environment could take the requests meant for the local server, so
    // these variables are removed before a test sends one.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    dir_ = temp_folder("updater");
    key_ = make_key(dir_, "app");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default settings allow plain http because server_ speaks only that, and they demand a
  // signed version. The callback takes the installer's place: an entry in installed_ means the
  // bytes got through to the install step. It captures the fixture, so an Updater must not outlive
  // the test.
  Updater plugin(const std::string& settings =
                     R"({"dangerousInsecureTransportProtocol":true,"requireSignedVersion":true})") {
    return Updater(settings, "0.1.28", get, [this](std::string_view bytes) -> base::Status {
      installed_.push_back(std::string(bytes));
      return {};
    });
  }
  UpdateCheck built(const std::string& address = "/release/{{target}}/{{arch}}/{{current_version}}",
                    UpdateCheck::ReleaseTest test = {}) {
    auto u = plugin().build(key_, {server_.origin() + address}, std::move(test),
                            std::chrono::seconds(10));
    EXPECT_TRUE(u) << u.error();
    return *u;
  }
  // Serves a release of `archive` whose signature carries `comment`.
  void serve(const std::string& version, const std::string& archive, const std::string& comment) {
    // The path is the filled form of built()'s default address, so it ends in the running version
    // 0.1.28, whatever version is being offered.
    server_.serve_app_update("/release/linux/x86_64/0.1.28", version, archive,
                             sign(dir_, "app", archive, "-t '" + comment + "'"));
  }

  fs::path dir_;
  std::string key_;
  fakes::Server server_{fakes::Server::Scheme::Http};
  std::vector<std::string> installed_;
};

TEST_F(UpdaterTest, ThePlaceholdersAreFilled) {
  // Placeholders count both in plain braces and percent-encoded, with upper or lower case hex
  // digits: %7B%7B and %7b%7b both stand for an opening pair.
  EXPECT_EQ(Updater::fill("https://h/{{target}}-{{arch}}/{{current_version}}/{{bundle_type}}?"
                          "v=%7B%7Bcurrent_version%7D%7D&t=%7b%7btarget%7d%7d",
                          "0.1.28", "linux", "x86_64", "app"),
            "https://h/linux-x86_64/0.1.28/app?v=0.1.28&t=linux");
}

TEST_F(UpdaterTest, BuildRefusals) {
  struct Case {
    std::string settings, key;
    std::vector<std::string> endpoints;
    std::string error;
  } cases[] = {
      {"{}", "", {"https://h/r"}, "the updater has no public key"},
      {"{}", "k", {}, "the updater has no endpoints"},
      {"{}", "k", {"http://h/r"}, "the update address http://h/r must use https"},
      {R"({"endpoints": 3})", "k", {}, "the updater's settings do not read"},
  };
  // With the settings {} plain http is refused, though the fixture's default settings allow it.
  // The last row has a usable key and an endpoint argument, so only the unreadable settings can
  // stop it. Errors are compared by their start, which leaves room for detail after it.
  for (const auto& c : cases) {
    auto u = plugin(c.settings).build(c.key, c.endpoints, {}, std::chrono::seconds(1));
    ASSERT_FALSE(u) << c.error;
    EXPECT_TRUE(u.error().starts_with(c.error)) << u.error();
  }
  // An empty key and an empty endpoint list are accepted here because the settings supply both.
  EXPECT_TRUE(plugin(R"({"endpoints":["https://h/r"],"pubkey":"k"})").build("", {}, {}, std::chrono::seconds(1)));
}

TEST_F(UpdaterTest, TheReleaseFileAndItsTest) {
  // The release is served as v0.1.30, but the checked release must carry 0.1.30 without the v; the
  // notes keep it.
  serve("v0.1.30", "bytes", "version:0.1.30");
  auto release = built().check();
  ASSERT_TRUE(release && *release) << (release ? "none" : release.error());
  EXPECT_EQ((*release)->version, "0.1.30");
  EXPECT_EQ((*release)->notes, "Ombrel v0.1.30");

  std::string seen_current;
  // A release test that returns false is no failure: check() succeeds and holds an empty optional.
  // The outer result tells of errors, the inner one whether there is an update. The test is handed
  // the running version, 0.1.28.
  auto refused = built("/release/linux/x86_64/0.1.28", [&](const std::string& current, const Release&) {
                   seen_current = current;
                   return false;
                 }).check();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(seen_current, "0.1.28");

  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: no update
  } cases[] = {
      {"", 204, ""},
      {"", 500, "the release file " + server_.origin() + "/r answered 500"},
      {R"({"version":"0.1.30","platforms":{"darwin-x86_64":{}}})", 200,
       "the platform linux-x86_64 was not found in the response's platforms"},
      {R"({"version":"0.1","url":"u","signature":"s"})", 200,
       "the release file's version 0.1 is not a semantic version"},
      {R"({"url":"u","signature":"s"})", 200, "the release file names no version"},
      {R"({"version":"0.1.30","url":"u"})", 200, "the release file's entry for linux-x86_64 lacks its url or signature"},
  };
  // Each row replaces the answer at /r. A 204 means no update, while a 500 is an error that names
  // the address. A platforms map is searched for linux-x86_64, so an entry for another system does
  // not help, and 0.1 fails because a semantic version has three parts.
  for (const auto& c : cases) {
    server_.serve("/r", c.body, c.status);
    auto r = built("/r").check();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(UpdaterTest, TheDownloadIsCheckedAndCheckedAgainBeforeTheInstaller) {
  // The signed version is read from the signature's comment. It may follow other fields after a
  // tab, and a space after the colon is allowed. An archive signed for 0.1.29 but offered as
  // 0.1.30 is refused although its signature matches.
  struct Case {
    std::string comment;
    std::string error;
  } cases[] = {
      {"version:0.1.30", ""},
      {"timestamp:1\tversion: 0.1.30", ""},
      {"timestamp:1", "the release's signature does not specify the version it was signed for"},
      {"version:0.1.29", "the release was signed for version 0.1.29, not 0.1.30"},
  };
  for (const auto& c : cases) {
    serve("0.1.30", "the archive", c.comment);
    auto u = built();
    auto release = u.check();
    ASSERT_TRUE(release && *release);
    auto bytes = u.download(**release, {}, {});
    // A successful download is turned into an empty string, so it matches the rows whose error is
    // empty.
    EXPECT_EQ(bytes ? std::string() : bytes.error(), c.error) << c.comment;
  }

  serve("0.1.30", "the archive", "version:0.1.30");
  auto u = built();
  auto release = **u.check();
  // The other key signs the same archive with the same version comment, so the key is the only
  // thing that can cause the refusal.
  make_key(dir_, "other");
  Release foreign = release;
  foreign.signature = sign(dir_, "other", "the archive", "-t 'version:0.1.30'");
  EXPECT_EQ(u.download(foreign, {}, {}).error(),
            "the release's signature does not match its archive and the update key");
  // Here the key, archive and version are all right and only the -l form of the signature differs,
  // which is enough to be refused.
  Release legacy = release;
  legacy.signature = sign(dir_, "app", "the archive", "-l -t 'version:0.1.30'");
  EXPECT_FALSE(u.download(legacy, {}, {}));

  auto bytes = u.download(release, {}, {});
  ASSERT_TRUE(bytes);
  // One added byte must make install() refuse, which shows that it checks the bytes it is given
  // and does not rely on the earlier download. The empty list then proves the installer callback
  // was not reached; the unchanged bytes reach it exactly once.
  EXPECT_FALSE(u.install(release, *bytes + "!"));
  EXPECT_TRUE(installed_.empty());
  ASSERT_TRUE(u.install(release, *bytes));
  EXPECT_EQ(installed_, std::vector<std::string>{"the archive"});
}

}  // namespace
}  // namespace framework::plugins
