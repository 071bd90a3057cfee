// Web data under the app's data folder: the default store and named stores,
// listed and removed.
#include <unistd.h>

#include <filesystem>

#include "gtk_fixture.h"
#include "platform/webkit/webkit.h"
#include "vorl/webview.h"

namespace fs = std::filesystem;

namespace {

// Gives every test a fresh data folder that lasts as long as its window.
class Stores : public vorl_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vorl-data-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    // The base class tears down first, so the folder is deleted only after that has finished.
    WindowTest::TearDown();
    fs::remove_all(dir_);
  }
  static vorl::Cookie kept_cookie() {
    vorl::Cookie c;
    c.name = "kept";
    c.value = "1";
    c.domain = "example.com";
    c.path = "/";
    // One day ahead: a session cookie would stay in memory and cookies.sqlite would not show it.
    c.expires = vorl::ExpiryInstant{std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                            .count() +
                                    86400};
    return c;
  }
  fs::path dir_;
};

TEST_F(Stores, WebDataLivesUnderTheAppsFolderAndNamedStoresAreListedAndRemoved) {
  // The folder must be chosen before the first view opens a store; the second call below is
  // refused for that reason.
  ASSERT_TRUE(platform::webkit::set_data_folder(dir_));
  auto app_view = vorl::WebViewBuilder().build_as_child(window_);
  ASSERT_TRUE(app_view);
  ASSERT_TRUE(app_view->set_cookie(kept_cookie()));
  EXPECT_TRUE(pump_until([&] { return fs::exists(dir_ / "default" / "cookies.sqlite"); }));
  EXPECT_FALSE(platform::webkit::set_data_folder(dir_ / "late"));  // too late: a store is open

  // Both ids start as zeros. Bytes map to the folder name in order, so byte 0 gives the leading
  // "ab" and byte 15 the final "01".
  vorl::DataStoreId open_id{}, closed_id{};
  open_id[0] = 0xab;
  closed_id[15] = 0x01;
  vorl::WebViewBuilder named;
  named.platform().data_store_identifier = open_id;
  auto named_view = named.build_as_child(window_);
  ASSERT_TRUE(named_view);
  ASSERT_TRUE(named_view->set_cookie(kept_cookie()));
  fs::path open_dir = dir_ / "stores" / "ab000000-0000-0000-0000-000000000000";
  EXPECT_TRUE(pump_until([&] { return fs::exists(open_dir / "cookies.sqlite"); }));
  EXPECT_TRUE(named_view->cookies().value().size() == 1);
  fs::path closed_dir = dir_ / "stores" / "00000000-0000-0000-0000-000000000001";
  // A folder alone counts as a store, without a view ever having opened it, provided its name is
  // an id.
  fs::create_directories(closed_dir / "localstorage");
  fs::create_directories(dir_ / "stores" / "not-a-store");

  std::vector<vorl::DataStoreId> listed;
  ASSERT_TRUE(vorl::fetch_data_store_identifiers([&](std::vector<vorl::DataStoreId> ids) { listed = ids; }));
  // There is no pumping in between, so the callback must run before the call returns. The id
  // starting with 00 is expected before ab, although it was created later.
  EXPECT_EQ(listed, (std::vector<vorl::DataStoreId>{closed_id, open_id}));

  std::vector<std::string> answers;
  auto note = [&](vorl::Result<void> r) { answers.push_back(r ? "ok" : r.error().text()); };
  // named_view still holds this store open, so removal is refused and the folder stays.
  vorl::remove_data_store(open_id, note);
  vorl::remove_data_store(closed_id, note);
  EXPECT_EQ(answers, (std::vector<std::string>{"data store is currently opened", "ok"}));
  EXPECT_TRUE(fs::exists(open_dir));
  EXPECT_FALSE(fs::exists(closed_dir));
}

}  // namespace
