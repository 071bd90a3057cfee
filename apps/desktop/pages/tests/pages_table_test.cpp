// The program's table of page files holds exactly what the page build wrote,
// with a script hash source for each built script and no inline sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "embedded/embedded.h"

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PagesTable, HoldsTheBuiltPageFiles) {
  const std::filesystem::path built = std::filesystem::path(std::getenv("OMBREL_BUILD_DIR")) / "apps/desktop/dist/screens";
  embedded::Table table(embedded::pages());
  std::size_t files = 0, scripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(built)) {
    if (!entry.is_regular_file()) continue;  // the sealed shells' folder is a table of its own
    const std::string key = "/" + entry.path().filename().string();
    EXPECT_EQ(table.get(key), read(entry.path())) << key;
    ++files;
    scripts += entry.path().extension() == ".js";
  }
  EXPECT_EQ(table.size(), files);
  for (const char* key : {"/index.html", "/index-zvdcq0s9.js", "/index-zq5661a6.css",
                          "/GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf"})
    EXPECT_TRUE(table.get(key)) << key;
  EXPECT_EQ(table.csp_hashes().global.size(), scripts);
  for (const auto& [page, sources] : table.csp_hashes().per_page) EXPECT_TRUE(sources.empty()) << page;
  EXPECT_NE(table.get("/index.html")->find("<script type=\"module\" crossorigin src=\"./index-zvdcq0s9.js\"></script>"),
            std::string::npos);
}

}  // namespace
