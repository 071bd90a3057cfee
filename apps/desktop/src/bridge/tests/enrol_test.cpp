/*
 * Checks the text that enrol_question builds from a server's origin and the name it gives itself,
 * and that the hosted origin gets no question at all.
 */
#include "bridge/enrol.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(EnrolQuestion, ByTable) {
  const std::string hosted = "https://account.example.com";
  const std::string ask = "Let this Ombrel run agents on this computer?\n\nhttps://box.example\n";
  const std::string end = "\nIt can then start agents here that work as you.";
  struct Row {
    std::string name;
    std::string question;
  };
  // The explicit length of 12 keeps the NUL byte in the first name. Names are cut at 60
  // characters: 59 x's, a space and "y" make 61, and the space left at the end of the cut goes
  // too, so 59 x's remain.
  const Row rows[] = {
      {std::string("  Big\tBox\0!!", 12), ask + "\nIt calls itself: Big Box!!\n" + end},
      {"<>{}[]$%^", ask + end},
      {"", ask + end},
      {"Caf\xc3\xa9 \xe2\x84\x96" "1 (home) & more's, #2+-_.", ask + "\nIt calls itself: Caf\xc3\xa9 1 (home) & more's, #2+-_.\n" + end},
      {"a\xe3\x80\x80\xe3\x80\x80" "b\n\nc", ask + "\nIt calls itself: a b c\n" + end},
      {"\xe6\x97\xa5\xe6\x9c\xac \xd9\xa3", ask + "\nIt calls itself: \xe6\x97\xa5\xe6\x9c\xac \xd9\xa3\n" + end},
      {std::string(59, 'x') + " y", ask + "\nIt calls itself: " + std::string(59, 'x') + "\n" + end},
      {std::string(70, 'z'), ask + "\nIt calls itself: " + std::string(60, 'z') + "\n" + end},
  };
  for (const auto& r : rows)
    EXPECT_EQ(enrol_question("https://box.example", hosted, r.name), r.question) << r.name;
  EXPECT_EQ(enrol_question(hosted, hosted, "Account"), std::nullopt);
}

}  // namespace
}  // namespace bridge
