// The follow run end to end against the stand-in server: the app file's
// offer, the archive and its signature, the published fall-back.
#include "follow/run.h"

#include <gtest/gtest.h>

#include "follow/tests/builds.h"

#include <thread>

#include "fakes/server/server.h"
#include "fixture.h"
#include "follow/words.h"
#include "recording_host.h"

namespace follow {
namespace {

using namespace follow::testing;


class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    dir_ = temp_folder("run");
    // Needs dir_ to exist. The result is the public half, which run passes as the app's update
    // key; the secret half stays in dir_, where sign finds it by the name "maker".
    key_ = make_key(dir_, "maker");
    host_.origin_ = server_.origin();
    host_.root_ = dir_ / "root";
    set_shipped(shared_, kShipped, std::nullopt);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The build goes into helper.json inside the archive, so it can be made to match the build an
  // offer names. The program entry is given mode 0755 to be executable.
  static std::string archive(const std::string& build = kServer) {
    TarWriter t;
    t.file("helper.json", helper_json(build, "linux-x64"));
    t.file("ombrel", "#!/bin/sh\n", 0755);
    t.file("ombrel.code.json", "{}");
    t.file("ombrel.code.json.sig", "sig");
    return t.gzip();
  }
  // An app file whose offer names `build` with the archive at `path`.
  server::ServerFile offer(const std::string& build, const std::string& path,
                           const std::string& signature,
                           std::optional<std::string> commit = std::nullopt) {
    server::ServerFile f;
    server::HelperOffer o;
    o.build = build;
    o.commit = std::move(commit);
    o.linux_x64 = server::HelperFile{path, signature, 0, ""};
    f.app.helper = o;
    return f;
  }
  void run(const server::ServerFile& f, std::vector<std::string> downloads = {}) {
    // Without downloads there is no published location to fall back on, so a failure at the server
    // is then the end of the run.
    follow(shared_, host_, f, key_, Network{std::move(downloads), server_.ca_file()});
  }

  fs::path dir_;
  std::string key_;
  fakes::Server server_;
  base::ManualClock clock_;
  Shared shared_{clock_};
  RecordingHost host_{shared_, clock_};
};

TEST_F(RunTest, FetchesChecksAndUnpacksTheServersBuild) {
  std::string a = archive();
  server_.serve("/app/helper.tar.gz", a);
  // The signature covers the exact compressed bytes that are served, so the archive is made once
  // and used for both.
  run(offer(kServer, "/app/helper.tar.gz", sign(dir_, "maker", a)));

  Status s = shared_.copy();
  ASSERT_TRUE(s.copy) << (s.problem ? *s.problem : "");
  EXPECT_EQ(s.copy->build, kServer);
  EXPECT_EQ(s.copy->folder.parent_path(), dir_ / "root" / "bin");
  EXPECT_TRUE(whole(s.copy->folder));
  EXPECT_TRUE(s.read);
  EXPECT_EQ(s.expected, kServer);
  EXPECT_FALSE(s.getting);
  EXPECT_EQ(s.problem, std::nullopt);
  ASSERT_EQ(host_.published.size(), 2u);  // getting, then the copy
  EXPECT_TRUE(host_.published[0].getting);
  EXPECT_EQ(host_.published[0].copy, std::nullopt);
  EXPECT_FALSE(host_.published[1].getting);
  EXPECT_EQ(host_.moves, 1);
  EXPECT_EQ(host_.logs,
            std::vector<std::string>{"follow: checked and unpacked the server's helper " + kServer +
                                     " into " + s.copy->folder.string()});

  // A second run finds the copy on disk and fetches nothing.
  host_.published.clear();
  // The offer is the same, so the hit count stays at 1. There is also a single publication this
  // time, as the run never enters the getting state, but the helper's move is still considered
  // again.
  run(offer(kServer, "/app/helper.tar.gz", sign(dir_, "maker", a)));
  EXPECT_EQ(server_.hits("/app/helper.tar.gz"), 1);
  EXPECT_EQ(host_.published.size(), 1u);
  EXPECT_EQ(shared_.copy().copy, s.copy);
  EXPECT_EQ(host_.moves, 2);
}

TEST_F(RunTest, TwoRunsTogetherDownloadOnce) {
  std::string a = archive();
  server_.serve("/app/helper.tar.gz", a);
  auto f = offer(kServer, "/app/helper.tar.gz", sign(dir_, "maker", a));
  // Both runs work on the same status and root, and either may come first. The checks below hold
  // for both orders.
  std::thread other([&] { run(f); });
  run(f);
  other.join();
  EXPECT_EQ(server_.hits("/app/helper.tar.gz"), 1);
  EXPECT_TRUE(shared_.copy().copy);
  // Two publications come from the run that downloads (getting, then the copy) and one from the
  // run that finds the copy there.
  EXPECT_EQ(host_.published.size(), 3u);
}

TEST_F(RunTest, OutcomesWithoutADownload) {
  // No offer.
  shared_.edit([](Status& s) { s.problem = "Old."; });
  run(server::ServerFile{});
  Status s = shared_.copy();
  EXPECT_TRUE(s.read);
  EXPECT_EQ(s.expected, std::nullopt);
  EXPECT_EQ(s.problem, std::nullopt);
  EXPECT_EQ(host_.published.size(), 1u);
  EXPECT_EQ(host_.moves, 0);

  // The shipped build itself.
  run(offer("0.1.2099 (1111111, 2027-01-01)", "/app/x", "sig"));
  EXPECT_EQ(shared_.copy().expected, "0.1.2099 (1111111, 2027-01-01)");
  EXPECT_EQ(host_.moves, 1);

  // Below the floor.
  run(offer("0.1.2060 (2026-01-01, 2222222)", "/app/x", "sig"));
  s = shared_.copy();
  EXPECT_EQ(s.problem, floor_words("0.1.2060 (2026-01-01, 2222222)", 2061));
  EXPECT_EQ(
      host_.logs.back(),
      "follow: the server names helper 0.1.2060 (2026-01-01, 2222222), below the floor: not taken");
  EXPECT_EQ(host_.moves, 1);

  // No origin chosen: nothing is published.
  host_.origin_.reset();
  // Kept to compare after the next two runs, neither of which may publish.
  std::size_t published = host_.published.size();
  run(offer(kServer, "/app/x", "sig"));
  EXPECT_EQ(host_.published.size(), published);
  // The expected build is recorded even though nothing was published.
  EXPECT_EQ(shared_.copy().expected, kServer);

  // A front door follows by itself.
  host_.front = true;
  host_.origin_ = server_.origin();
  run(offer(kServer, "/app/x", "sig"));
  // The run hands the origin to the front door without asking to wait, or the entry would end in "
  // (waited)".
  EXPECT_EQ(host_.refreshed, std::vector<std::string>{server_.origin()});
  EXPECT_EQ(host_.published.size(), published);
  // Covers all the offers above: none of them led to a request for the archive.
  EXPECT_EQ(server_.hits("/app/x"), 0);
}

TEST_F(RunTest, ABadArchiveFallsBackToThePublishedHelper) {
  std::string a = archive();
  server_.serve("/app/helper.tar.gz", a);
  make_key(dir_, "other");
  // A well-formed signature of the right bytes, made by a key the app does not hold. The archive
  // itself is good, so the key is the one reason for refusing it.
  std::string bad_signature = sign(dir_, "other", a);
  // The manifest is found by the commit in its name and gives the archive's file name and its own
  // signature. That one is made with the right key, so the same bytes that were refused from the
  // server are accepted here.
  nlohmann::json m = {
      {"ombrel", 1},
      {"commit", "abcdef1"},
      {"build", kServer},
      {"files",
       {{"linux-x64",
         {{"file", "helper-linux-x64-abcdef1.tar.gz"}, {"signature", sign(dir_, "maker", a)}}}}}};
  server_.serve("/download/helper-abcdef1.json", m.dump());
  server_.serve("/download/helper-linux-x64-abcdef1.tar.gz", a);
  // The fall-back needs both things given here: a commit in the offer and a location to look in.
  run(offer(kServer, "/app/helper.tar.gz", bad_signature, "abcdef1"),
      {server_.origin() + "/download"});

  Status s = shared_.copy();
  ASSERT_TRUE(s.copy) << (s.problem ? *s.problem : "");
  EXPECT_EQ(s.copy->build, kServer);
  // The first line tells why the server's archive was passed over; the second comes from the
  // unpacking that then succeeded.
  ASSERT_EQ(host_.logs.size(), 2u);
  EXPECT_EQ(host_.logs[0],
            "follow: the server serves no helper this app can use (Its signature was not made with "
            "the app's update key, so it was not used.); taking the published helper of its commit "
            "abcdef1");
}

TEST_F(RunTest, FailuresBecomeTheProblem) {
  // No commit: the first failure alone.
  run(offer(kServer, "/elsewhere/helper.tar.gz", "sig"));
  Status s = shared_.copy();
  EXPECT_EQ(
      s.problem,
      "The server names its helper at /elsewhere/helper.tar.gz, which is not in its own /app/ "
      "folder.");
  EXPECT_EQ(s.copy, std::nullopt);
  EXPECT_FALSE(s.getting);
  // The same failure in two forms: the problem is a sentence with a capital, while the log carries
  // on after a colon in lower case.
  EXPECT_EQ(
      host_.logs.back(),
      "follow: the server's helper " + kServer +
          ": the server names its helper at /elsewhere/helper.tar.gz, which is not in its own "
          "/app/ folder.");
  // A failed fetch still has the move considered, unlike the build below the floor in the test
  // above.
  EXPECT_EQ(host_.moves, 1);

  // With a commit the published location is tried, and its failure joined.
  auto f = offer(kServer, "/app/missing.tar.gz", "sig", "ABCDEF1");  // upper case: no fall-back
  run(f);
  // A problem is a sentence: its first letter is upper case, even in an address.
  std::string origin = "H" + server_.origin().substr(1);
  EXPECT_EQ(shared_.copy().problem, origin + "/app/missing.tar.gz answered 404 Not Found.");
  // In lower case the commit is accepted, and a location is now given. No manifest is served
  // there, so both attempts fail.
  f.app.helper->commit = "abcdef1";
  run(f, {server_.origin() + "/download"});
  // The first failure leads and the published one is added after "And". Only the first letter of
  // the whole text is raised, so the second address keeps its lower case.
  EXPECT_EQ(
      shared_.copy().problem,
      origin +
          "/app/missing.tar.gz answered 404 Not Found. And no helper of its version (abcdef1) "
          "could be taken from where Ombrel publishes them: " +
          server_.origin() + "/download: nothing is published there for it.");

  // An offer without this system's file names the server's own words.
  f.app.helper->linux_x64.reset();
  // The commit goes too, so no published location is tried and the server's words stand alone.
  // They come out as a sentence, with a capital and a full stop added.
  f.app.helper->commit.reset();
  f.app.helper->problem = "this server has no helper for Linux yet";
  run(f);
  EXPECT_EQ(shared_.copy().problem, "This server has no helper for Linux yet.");
}

}  // namespace
}  // namespace follow
