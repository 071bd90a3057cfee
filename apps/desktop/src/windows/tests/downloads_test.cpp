// Downloads: only blobs made by known servers' pages are saved, each saved
// file gets the next id of the run, two saves of one address at once stay
// apart, and a saved file is shown only to pages of the origin that saved it.
#include "fixture.h"
#include "windows/downloads.h"

namespace windows_test {
namespace {

class Downloads : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app_->set_origin("https://box.example");
    // No XDG download folder is set here: ~/Downloads.
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    setenv("HOME", root_.c_str(), 1);
    folder_ = root_ / "Downloads";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    AppTest::TearDown();
  }
  std::string proposed(const std::string& name) const { return (folder_ / name).string(); }
  fs::path folder_;
  std::string saved_home_;
};

TEST_F(Downloads, RefusesAllButBlobsOfKnownServers) {
  struct Case {
    const char* url;
    const char* from;
  } cases[] = {
      {"https://box.example/file.txt", "https://box.example"},
      {"blob:https://evil.example/0b1e", "https://evil.example"},
      {"data:text/plain,hello", "null"},
      {"blob:null/0b1e", "null"},
  };
  for (const auto& c : cases) {
    std::string destination = proposed("file.txt");
    EXPECT_FALSE(windows::download_requested(app_, c.url, destination)) << c.url;
    EXPECT_NE(log().find(std::string("download: refused one from ") + c.from + "\n"),
              std::string::npos)
        << c.url;
  }
}

TEST_F(Downloads, SavesBlobsWithIdsAndTellsTwoSavesOfOneAddressApart) {
  const std::string url = "blob:https://box.example/5f0c";
  std::string first = proposed("report.txt"), second = proposed("report.txt");
  ASSERT_TRUE(windows::download_requested(app_, url, first));
  ASSERT_TRUE(windows::download_requested(app_, url, second));
  EXPECT_EQ(first, proposed("report.txt"));
  EXPECT_EQ(second, proposed("report (1).txt"));
  auto a = windows::download_finished(app_, "main", url, true);
  auto b = windows::download_finished(app_, "main", url, true);
  ASSERT_TRUE(a["id"].is_number());
  EXPECT_EQ(b["id"], a["id"].get<int>() + 1);
  EXPECT_EQ(a["name"], "report.txt");
  EXPECT_EQ(b["name"], "report (1).txt");
  EXPECT_EQ(a.dump().substr(0, 6), R"({"id":)");
  EXPECT_NE(log().find("download: saving report.txt to Downloads"), std::string::npos);
  EXPECT_NE(log().find("download: saved report (1).txt"), std::string::npos);

  // A failure takes no id; an end the hook never allowed has no name.
  std::string third = proposed("x.bin");
  ASSERT_TRUE(windows::download_requested(app_, url + "x", third));
  auto failed = windows::download_finished(app_, "main", url + "x", false);
  EXPECT_EQ(failed, (nlohmann::json{{"id", nullptr}, {"name", "x.bin"}, {"saved", false}}));
  auto stray = windows::download_finished(app_, "main", "blob:https://box.example/never", true);
  EXPECT_EQ(stray, (nlohmann::json{{"id", nullptr}, {"name", ""}, {"saved", true}}));
  EXPECT_NE(log().find("download: saved \n"), std::string::npos);
}

// The web view's proposal names the folder the app was started from when
// no download folder is set; only its name is kept, in ~/Downloads, made
// when it is missing, and numbered past the files there.
TEST_F(Downloads, SavesIntoTheDownloadFolderMadeWhenMissingNeverWhereTheAppStarted) {
  fs::remove_all(folder_);
  std::string destination = (fs::current_path() / "notes.txt").string();
  ASSERT_TRUE(windows::download_requested(app_, "blob:https://box.example/aa01", destination));
  EXPECT_EQ(destination, proposed("notes.txt"));
  EXPECT_TRUE(fs::is_directory(folder_));
  { std::ofstream(proposed("notes.txt")) << "there"; }
  destination = (fs::current_path() / "notes.txt").string();
  ASSERT_TRUE(windows::download_requested(app_, "blob:https://box.example/aa02", destination));
  EXPECT_EQ(destination, proposed("notes (1).txt"));
}

TEST_F(Downloads, GivesANameThatNamesNoFileAPlainOneInTheFolder) {
  for (const std::string& name : {std::string(""), std::string("."), std::string("..")}) {
    std::string destination = (folder_ / name).string();
    ASSERT_TRUE(windows::download_requested(app_, "blob:https://box.example/" + name + "n",
                                            destination));
    EXPECT_EQ(fs::path(destination).parent_path(), folder_) << name;
    EXPECT_TRUE(fs::path(destination).filename().string().starts_with("download")) << destination;
  }
}

TEST_F(Downloads, RevealsASavedFileOnlyToItsOwnOriginWhileItIsThere) {
  const std::string url = "blob:https://box.example/77aa";
  std::string destination = proposed("photo.png");
  ASSERT_TRUE(windows::download_requested(app_, url, destination));
  { std::ofstream(destination) << "png"; }
  auto id = windows::download_finished(app_, "main", url, true)["id"].get<std::uint64_t>();

  EXPECT_EQ(windows::reveal_download(app_, "https://box.example", 0, true).error(),
            "No such saved file.");
  EXPECT_EQ(windows::reveal_download(app_, "https://box.example", id + 1000, true).error(),
            "No such saved file.");
  EXPECT_EQ(windows::reveal_download(app_, "https://other.example", id, true).error(),
            "No such saved file.");
  // Not on the person's click: nothing opens.
  EXPECT_EQ(windows::reveal_download(app_, "https://box.example", id, false).error(),
            "A saved file's folder opens only on the person's click.");
  // No file manager answers here, so the folder is opened.
  ASSERT_TRUE(windows::reveal_download(app_, "https://box.example", id, true));
  ASSERT_TRUE(pump_until([&] { return !opened().empty(); }, 10s));
  EXPECT_EQ(opened(), std::vector<std::string>{"\"" + folder_.string() + "\""});
  fs::remove(destination);
  EXPECT_EQ(windows::reveal_download(app_, "https://box.example", id, true).error(),
            "It is not in Downloads any more.");
}

}  // namespace
}  // namespace windows_test
