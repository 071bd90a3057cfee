// The check and fetch end to end against the stand-in server: its app file
// names a version, the release file and the archive are signed with Debian's
// minisign, and the decision installs into an installation folder of the
// test's own.
#include "update/check.h"

#include <gtest/gtest.h>

#include "fakes/server/server.h"
#include "fixture.h"
#include "recording_host.h"
#include "update/decide.h"

namespace update {
namespace {

using namespace follow::testing;
using namespace update::testing;
using std::chrono::minutes;

// Gives each test a folder, a signing key, a server and an installation of its own, with the
// recording host tying them together. Tests choose what the server offers with `serve_app_file`
// and `serve_release`, run a check, and then read the shared status, the host's records and the
// files on disk. The status and the pending slot belong to the process, so they are reset on both
// sides of each test.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could take the requests meant for the test's own server.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    reset_state();
    dir_ = temp_folder("update-check");
    host_->key = make_key(dir_, "app");
    host_->origin_ = server_.origin();
    host_->installed = dir_ / "installed";
    write_text(host_->installed / "ombrel-desktop", "old program");
    // Without the marker `swap_in` does not replace an existing folder, and every install here
    // would fail for that reason.
    write_text(host_->installed / kMarker, "");
  }
  void TearDown() override {
    // The host's `settle`, not `update::settle`: work it still runs uses the shared state and the
    // folder, so it has to end before both are cleared away.
    host_->settle();
    reset_state();
    fs::remove_all(dir_);
  }

  // The update path goes in as a format argument, so its `{system}` reaches the app file as
  // written; `serve_release` answers at the same path with linux filled in. Without `with_update`
  // the app file names a version but no place to get it.
  void serve_app_file(const std::string& wanted, bool with_update = true) {
    std::string update = with_update ? R"(, "update": "/app/update/{system}.json")" : "";
    server_.serve("/ombrel-app.json",
                  fmt::format(R"({{"ombrel": 1, "name": "Home", "web": "w", "api": "a",
                                 "anonKey": "k", "app": {{"versions": {{"linux": "{}"}}{}}}}})",
                              wanted, update),
                  200, "application/json");
  }
  // The release file and its archive, the archive signed with `comment`.
  void serve_release(const std::string& version, const std::string& comment,
                     bool with_program = true) {
    // The version is written into both the program and share/version.txt, so a test can tell from
    // the installed files which release went in. The signature covers the compressed bytes, so it
    // is made after `gzip` and before the archive is moved away. Without the program the archive
    // is still signed correctly, and it is the installer that turns it down.
    TarWriter t;
    if (with_program) t.file("ombrel-desktop", "#!/bin/sh\necho " + version + "\n", 0755);
    t.file("share/version.txt", version);
    std::string archive = t.gzip();
    std::string signature = sign(dir_, "app", archive, fmt::format("-t '{}'", comment));
    server_.serve_app_update("/app/update/linux.json", version, std::move(archive), signature);
  }
  Outcome look_now(bool asked = false) { return look(host_, asked); }
  std::string reason(const Outcome& o) {
    auto* r = std::get_if<std::string>(&o);
    return r ? *r : std::string();
  }
  // False covers two outcomes: a look that ended with a reason, and one that finished without
  // fetching.
  bool fetched(const Outcome& o) {
    auto* f = std::get_if<Fetched>(&o);
    return f && f->yes;
  }
  // Returns a copy made under the lock, so a test can compare fields without holding it while
  // other code needs it.
  Status status() {
    std::lock_guard lock(STATUS().lock);
    return STATUS().status;
  }
  // The kinds of check the window was shown, in order; views whose check is not an object are
  // skipped.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    std::lock_guard lock(host_->mu);
    for (const auto& v : host_->views)
      if (v["check"].is_object()) out.push_back(v["check"]["kind"]);
    return out;
  }

  fs::path dir_;
  fakes::Server server_{fakes::Server::Scheme::Http};
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

TEST_F(CheckTest, AReleaseIsFetchedVerifiedAndInstalledByTheDecision) {
  serve_app_file("0.1.30");
  serve_release("0.1.30", "version:0.1.30");
  {
    std::lock_guard lock(STATUS().lock);
    STATUS().status.window_open = true;
  }
  check(host_, false);
  host_->settle();

  // The window saw the download, then the ready version, then the install.
  auto seen = kinds();
  // `unique` drops only neighbours that are equal: progress may be shown many times, but a kind
  // that came back later would still be seen.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"getting", "ready", "restarting"}));
  EXPECT_TRUE(host_->logged("update: the server runs 0.1.30, this app is 0.1.28: fetching it"));
  EXPECT_TRUE(host_->logged("update: 0.1.30 fetched and its signature checked"));
  // No card works, so the update went in by itself, and the app restarts.
  EXPECT_TRUE(host_->logged("update: installing 0.1.30 by itself (no card is working)"));
  EXPECT_EQ(read_text(host_->installed / "share/version.txt"), "0.1.30");
  EXPECT_EQ(read_text(host_->installed / "ombrel-desktop"), "#!/bin/sh\necho 0.1.30\n");
  // The earlier installation was kept until the new program ran, then removed.
  auto steps = host_->taken_steps();
  // The app closes down last, after the restart step, so the old process goes on until the new
  // program was started.
  EXPECT_EQ(steps.back(), "shut dictation down");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "restart as 0.1.30"), steps.end());
  EXPECT_FALSE(fs::exists(kept_folder(host_->installed)));
}

TEST_F(CheckTest, AReleaseWhoseProgramDoesNotStartLeavesTheOldInstallationInPlace) {
  serve_app_file("0.1.30");
  serve_release("0.1.30", "version:0.1.30");
  const std::string before = read_text(host_->installed / "ombrel-desktop");
  // The words the host gives for the failed start; they must come back unchanged inside the logged
  // sentence.
  host_->start_fails = "it ended at once with status 3";
  check(host_, false);
  host_->settle();
  EXPECT_EQ(read_text(host_->installed / "ombrel-desktop"), before);
  EXPECT_FALSE(fs::exists(kept_folder(host_->installed)));
  EXPECT_TRUE(host_->logged("update: Ombrel 0.1.30 did not run (it ended at once with status "
                            "3), so the app stays on 0.1.28."));
}

// A release whose program says it is another version than it was signed as
// would be fetched, installed and refused again at every start of the new
// program; it is refused once, the update state says so, the old
// installation is put back, and no later check fetches it again, the
// periodic one, the person's, or one after the server named the running
// version in between.
TEST_F(CheckTest, AReleaseWhoseProgramSaysAnotherVersionIsRefusedOnceAndNotFetchedAgain) {
  serve_app_file("0.1.30");
  serve_release("0.1.30", "version:0.1.30");
  // The signature names 0.1.30 and is valid, so the mismatch shows only once the installed program
  // is asked.
  host_->says = "0.1.28";
  check(host_, false);
  host_->settle();
  EXPECT_EQ(read_text(host_->installed / "ombrel-desktop"), "old program");
  EXPECT_FALSE(fs::exists(kept_folder(host_->installed)));
  const std::string why =
      "Ombrel 0.1.30 was not installed: its program says it is Ombrel 0.1.28. The app stays on "
      "0.1.28 and does not take 0.1.30 again until it restarts.";
  EXPECT_TRUE(host_->logged("update: " + why));
  Status s = status();
  EXPECT_EQ(s.refused, std::pair(std::string("0.1.30"), why));
  EXPECT_EQ(s.error, why);
  // A refusal is not recorded in `failed`, so no retry delay is counted for it; `refused` alone
  // holds the version back.
  EXPECT_FALSE(s.ready || s.restarting || s.downloading || s.failed);
  ASSERT_EQ(host_->problems.size(), 1u);
  EXPECT_EQ(host_->problems[0], "The app could not install Ombrel 0.1.30: " + why);
  auto steps = host_->taken_steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restart as 0.1.30"), 1);
  EXPECT_EQ(steps.back(), "bring kept back");

  const auto archive_hits = [&] { return server_.hits("/app/ombrel-0.1.30.tar.gz"); };
  // The baseline for the looks below: the archive was fetched once, and the count must still be 1
  // at the end.
  ASSERT_EQ(archive_hits(), 1);
  // Two hours is more than the longest retry delay of 60 minutes, so waiting cannot be what stops
  // the next fetches.
  host_->clock_.advance(minutes(120));
  EXPECT_FALSE(fetched(look_now()));
  EXPECT_FALSE(fetched(look_now(true)));
  // Naming the running version is the case `up_to_date` is for: it starts the status afresh but
  // carries `refused` over, so naming 0.1.30 again must not fetch it.
  serve_app_file("0.1.28");
  look_now();
  serve_app_file("0.1.30");
  EXPECT_FALSE(fetched(look_now()));
  EXPECT_EQ(archive_hits(), 1);
  // The update window shows why.
  {
    std::lock_guard lock(STATUS().lock);
    STATUS().status.window_open = true;
  }
  EXPECT_EQ(view(*host_).check, (Asked{"failed", "0.1.30", why}));
}

// The version a server names reaches the log escaped: it cannot write a
// line of its own.
TEST_F(CheckTest, TheServersVersionTextCannotForgeALogLine) {
  // The doubled backslash puts the JSON escape for a newline into the app file, so the version
  // that is parsed holds a real line break. The log has to show it as a backslash and an n again.
  serve_app_file("0.1.30\\n2026-01-01T00:00:00Z update: installing 9.9.9");
  serve_release("0.1.30", "version:0.1.30");
  look_now();
  EXPECT_TRUE(host_->logged(
      "update: the server runs 0.1.30\\n2026-01-01T00:00:00Z update: installing 9.9.9, this app "
      "is 0.1.28: fetching it"));
}

TEST_F(CheckTest, AnInstallThatFailsMidwayLeavesTheOldInstallationWhole) {
  serve_app_file("0.1.30");
  // The archive passes the signature check but holds no program, so the failure comes from the
  // installer and not from the fetch.
  serve_release("0.1.30", "version:0.1.30", false);
  // A file no release contains: it survives only if the old folder itself stays, not if its
  // program alone is restored.
  write_text(host_->installed / "old-only.txt", "old");
  check(host_, false);
  host_->settle();
  EXPECT_EQ(read_text(host_->installed / "ombrel-desktop"), "old program");
  EXPECT_EQ(read_text(host_->installed / "old-only.txt"), "old");
  // Looks beside the installation for hidden folders an install might leave. The marker also
  // starts with a dot, but it lies inside the installation, which this listing does not enter.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left: " << e.path();
  Status s = status();
  ASSERT_TRUE(s.failed);
  EXPECT_EQ(s.failed->reason, "The installer said: the update holds no ombrel-desktop program.");
  auto steps = host_->taken_steps();
  EXPECT_EQ(steps.back(), "show screens");
  // The helper was stopped for the install, so a failed one has to start it again.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "start helper"), steps.end());
}

TEST_F(CheckTest, TheFloorAndTheRunningVersion) {
  // Only 0.1.27 is served, as the other two versions must be decided before any release file is
  // asked for.
  serve_release("0.1.27", "version:0.1.27");
  struct Case {
    std::string wanted;
    bool fetches;
    std::string reason_part;
  } cases[] = {
      {"0.1.26", false, "names Ombrel 0.1.26, older than the oldest this app goes back to (0.1.27)"},
      {"0.1.28", false, ""},  // the running version
      {"0.1.27", true, ""},   // older than the running one, but not below the floor
  };
  for (const auto& c : cases) {
    // A version left ready or failed by the case before would change what `should_fetch` answers.
    reset_state();
    serve_app_file(c.wanted);
    auto outcome = look_now();
    EXPECT_EQ(fetched(outcome), c.fetches) << c.wanted;
    // An empty `reason_part` is found in any text, so those two cases rest on the fetch result
    // alone.
    EXPECT_NE(reason(outcome).find(c.reason_part), std::string::npos) << reason(outcome);
  }
  EXPECT_TRUE(reason([&] {
                reset_state();
                serve_app_file("0.1.26");
                return look_now();
              }())
                  .ends_with("on the server's computer run: " + upgrade_command()));
  // Four looks, one request: the two at 0.1.26 and the one at 0.1.28 ended with the app file.
  EXPECT_EQ(server_.hits("/app/update/linux.json"), 1);
}

// Both signatures are made with the right key over the right bytes, so only the version field of
// the trusted comment can be the cause. Nothing may be left pending, or a later decision could
// install it.
TEST_F(CheckTest, ASignatureThatNamesAnotherVersionOrNoneIsRefused) {
  serve_app_file("0.1.30");
  struct Case {
    std::string comment, error;
  } cases[] = {
      {"version:0.1.29",
       "The update was signed as another version than your server names, so it was not used."},
      {"timestamp:1",
       "The update's signature does not say which version it is (a release from before 0.1.27), "
       "so it was not used. Your server needs Ombrel 0.1.27 or newer."},
  };
  for (const auto& c : cases) {
    reset_state();
    serve_release("0.1.30", c.comment);
    auto outcome = look_now();
    EXPECT_FALSE(fetched(outcome)) << c.comment;
    Status s = status();
    EXPECT_EQ(s.error, c.error);
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.downloading);
    std::lock_guard lock(PENDING().lock);
    EXPECT_FALSE(PENDING().pending) << c.comment;
  }
}

TEST_F(CheckTest, ARepeatedFailureIsReportedAndLoggedOnce) {
  serve_app_file("0.1.30");
  server_.serve("/app/update/linux.json", "not json", 200);
  // The version and the reason are the same each round, for which `fetch_failed` answers true only
  // the first time.
  for (int i = 0; i < 3; ++i) look_now();
  std::lock_guard lock(host_->mu);
  ASSERT_EQ(host_->problems.size(), 1u);
  EXPECT_EQ(host_->problems[0],
            "The app could not fetch Ombrel 0.1.30: the release file is not a JSON object");
  EXPECT_EQ(std::count(host_->logs.begin(), host_->logs.end(),
                       "update: the server runs 0.1.30, this app is 0.1.28: fetching it"),
            1);
}

TEST_F(CheckTest, AFailedInstallIsFetchedAgainAfterFiveFifteenAndSixtyMinutes) {
  serve_app_file("0.1.30");
  serve_release("0.1.30", "version:0.1.30");
  host_->fail_install = true;
  const auto archive_hits = [&] { return server_.hits("/app/ombrel-0.1.30.tar.gz"); };
  int hits = 0;
  // Each round adds one failure, so the waits follow `retry_delay`: 300, 900, then 3600 seconds.
  for (long wait : {5, 15, 60}) {
    // A fetch, the install by itself, and its failure.
    ASSERT_TRUE(fetched(look_now()));
    ASSERT_EQ(archive_hits(), ++hits);
    // `look_now` only fetches; the decision has to be run separately to reach the failing install.
    decide(host_);
    host_->settle();
    ASSERT_TRUE(status().failed);
    EXPECT_EQ(status().failed->retry_in_minutes, static_cast<std::uint32_t>(wait));
    // The same version waits out its delay, a minute's grace included.
    host_->clock_.advance(minutes(wait - 2));
    // Still too early. In the first round 3 minutes have passed: 180 s plus the grace of 60 is
    // 240, short of 300.
    look_now();
    EXPECT_EQ(archive_hits(), hits) << wait;
    // One minute more makes 240 plus 60, exactly the 300 due, so the fetch that opens the next
    // round must succeed.
    host_->clock_.advance(minutes(1));
  }
  EXPECT_EQ(read_text(host_->installed / "ombrel-desktop"), "old program");
}

TEST_F(CheckTest, ThePersonsCheckLeavesItsReasonAndTheChecksStartOnce) {
  // With no origin there is no server to ask, so the check has to end with a reason instead of a
  // version.
  host_->origin_.reset();
  ASSERT_TRUE(mark_check());
  // The first mark is still standing, so a second press does not start a check of its own.
  EXPECT_FALSE(mark_check());
  check_now(host_);
  host_->settle();
  Status s = status();
  EXPECT_FALSE(s.checking);
  EXPECT_EQ(s.check_error, "This app is not connected to an Ombrel yet.");
  EXPECT_TRUE(host_->logged(
      "update: the person's check could not finish: This app is not connected to an Ombrel yet."));

  // A periodic check with no server changes nothing, logs nothing, and still tells.
  host_->logs.clear();
  // Counted after the person's check has finished, so that the difference below belongs to the
  // periodic check alone.
  int views = static_cast<int>(host_->views.size());
  check_soon(host_);
  // The second call must add nothing: one more view and one pause show that a single round of
  // checks was started.
  check_soon(host_);
  host_->settle();
  EXPECT_TRUE(host_->logs.empty());
  EXPECT_EQ(static_cast<int>(host_->views.size()), views + 1);
  EXPECT_EQ(host_->taken_steps(), std::vector<std::string>{"pause 300s"});
  EXPECT_TRUE(STARTED());
}

TEST_F(CheckTest, UnreachableAndUnofferedReasons) {
  {
    // The server is destroyed at the end of this block while the host keeps its origin, which
    // leaves an address where nothing answers.
    fakes::Server gone(fakes::Server::Scheme::Http);
    host_->origin_ = gone.origin();
  }
  EXPECT_TRUE(reason(look_now()).starts_with("Nothing answered at " + *host_->origin_ + ": "));
  server_.serve("/ombrel-app.json", "<html>a router</html>", 200, "text/html");
  host_->origin_ = server_.origin();
  EXPECT_EQ(reason(look_now()), server::Reach::words({server::Reach::NotOmbrel{}}, server_.origin()));
  // Status 204 has no content: the release file is reachable but offers nothing, which must read
  // differently from a broken file.
  server_.serve("/app/update/linux.json", "", 204);
  serve_app_file("0.1.30");
  EXPECT_FALSE(fetched(look_now()));
  EXPECT_EQ(status().error, "The server's update file does not offer 0.1.30.");
  serve_app_file("0.1.30", false);
  // Clears the failure of the look before, so the next error can only come from the app file
  // without an update path.
  reset_state();
  EXPECT_FALSE(fetched(look_now()));
  EXPECT_EQ(status().error, "The server names no update file.");
  EXPECT_FALSE(status().downloading);
}

}  // namespace
}  // namespace update
