/*
 * Checks the exact JSON text of the app's two marks, and that the one in a home is written there,
 * its missing folders made first, and can be removed twice.
 */
#include "app/marks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Marks, ExactTexts) {
  app::MarkFacts facts{"0.1.28", "0.1.28 (abc1234 2026-12-17)", "/opt/ombrel/ombrel-desktop"};
  EXPECT_EQ(app::installed_text(facts),
            "{\"app\":\"Ombrel\",\"build\":\"0.1.28 (abc1234 "
            "2026-12-17)\",\"program\":\"/opt/ombrel/ombrel-desktop\","
            "\"scheme\":\"ombrel\",\"version\":\"0.1.28\"}\n");
  // Without a program the key stays and holds null. This shorter mark also leaves out the build
  // and the scheme.
  facts.program.reset();
  EXPECT_EQ(app::mark_text(facts),
            "{\"app\":\"Ombrel\",\"program\":null,\"version\":\"0.1.28\"}\n");
}

TEST(Marks, WrittenIntoAHomeMadeOnDemandAndRemoved) {
  // mkdtemp writes the name it picks over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/app-marks-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  auto home = root / "a" / ".ombrel";
  app::MarkFacts facts{"0.1.28", "b", app::running_program()};
  ASSERT_TRUE(facts.program.has_value());
  app::write_app_mark(home, facts);
  std::ifstream in(home / "app.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), app::mark_text(facts));
  app::remove_app_mark(home);
  app::remove_app_mark(home);  // gone already: ignored
  EXPECT_FALSE(std::filesystem::exists(home / "app.json"));
  std::filesystem::remove_all(root);
}

}  // namespace
