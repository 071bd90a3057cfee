/*
 * Checks the huddle files both through `keep` and `own_lines` and by looking at the bytes on disk.
 * Some tests let `keep` build the file; others write one first and then see what is made of it.
 * The register behind `keep` lives as long as the process and loads a file once, so each test has
 * its own folder and prepared content must be in place before the first `keep`. The last test
 * covers the reader that turns a page's argument into a line.
 */
#include "huddle_lines/lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dispatch/args.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Identifiers in lower-case hex; the same shape in capitals is refused in the tests below.
const std::string kAda = "0123abcd-4567-89ab-cdef-0123456789ab";
const std::string kBob = "bbbbbbbb-4567-89ab-cdef-0123456789ab";
const std::string kHuddle = "aaaaaaaa-0000-1111-2222-333333333333";

// A line that passes all of `keep`'s checks as long as `seq` is not 0, so a test changes just the
// part it is about.
huddle_lines::Line line(std::uint64_t seq, std::string speaker = kAda, bool own = true) {
  huddle_lines::Line l;
  l.speaker = std::move(speaker);
  l.name = "Ada";
  l.own = own;
  l.seq = seq;
  l.start_ms = 10;
  l.end_ms = 20;
  l.text = "said " + std::to_string(seq);
  return l;
}

class HuddleLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/huddle-lines-XXXXXX";
    // A folder name not used before also means a path the register has not seen.
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path file() const { return home_ / "huddles" / (kHuddle + ".jsonl"); }
  // Parsing throws on a line that is not JSON, so it also checks that the file holds nothing else.
  std::vector<json> written() const {
    std::vector<json> out;
    std::ifstream in(file());
    std::string l;
    while (std::getline(in, l)) out.push_back(json::parse(l));
    return out;
  }
  // Goes past `keep` and replaces the whole file. The register would not notice a change made
  // after its first load.
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  fs::path home_;
};

TEST_F(HuddleLines, TheFirstLineMakesAnOwnerOnlyFileAndDuplicatesAreDropped) {
  EXPECT_EQ(huddle_lines::keep(home_, kHuddle, line(5), 1000).value(), 1u);
  EXPECT_EQ(huddle_lines::keep(home_, kHuddle, line(5), 2000).value(), std::nullopt);
  // The pair decides, not the words or the time.
  auto other_text = line(5);
  other_text.text = "something else";
  EXPECT_EQ(huddle_lines::keep(home_, kHuddle, other_text, 2000).value(), std::nullopt);
  // The same seq from another speaker is new. It gets 2, so the repeats before it used up no
  // number.
  EXPECT_EQ(huddle_lines::keep(home_, kHuddle, line(5, kBob), 3000).value(), 2u);
  struct stat st{};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto lines = written();
  ASSERT_EQ(lines.size(), 2u);
  std::ifstream in(file());
  std::string first;
  std::getline(in, first);
  // Compared as text, because parsing would lose the order of the keys.
  EXPECT_EQ(first, R"({"n":1,"at":1000,"speaker":")" + kAda +
                       R"(","name":"Ada","own":true,"seq":5,"startMs":10,"endMs":20,"text":"said 5"})");
}

// After a restart the numbers go on from the file: each non-empty line
// counts one and a readable line's "n" raises the count.
TEST_F(HuddleLines, NumbersGoOnFromTheFile) {
  auto kept = [](std::uint64_t n, std::uint64_t seq) {
    return huddle_lines::kept_json({n, 1, line(seq)}).dump();
  };
  // First row: 1 and 2 count, the two blank lines do not, and the third line raises 3 to 7, so 8
  // follows. Second row: five non-blank lines, two of them unreadable, count up to 5, so 6
  // follows; the 9 is ignored because its line has no "at".
  struct Row {
    std::string file;
    std::uint64_t next;
  } rows[] = {
      {kept(1, 1) + "\n" + kept(2, 2) + "\n\n  \n" + kept(7, 3) + "\n", 8},
      {kept(1, 1) + "\nnot json\n" + kept(2, 2) + "\r\n{\"n\":9}\n" + kept(3, 3) + "\n", 6},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // A huddle for each row, as the register would otherwise still hold the first row's file.
    const std::string huddle = "aaaaaaaa-0000-1111-2222-33333333333" + std::to_string(i);
    fs::create_directories(home_ / "huddles");
    std::ofstream(home_ / "huddles" / (huddle + ".jsonl")) << rows[i].file;
    // Seq 1 stands in both files, so this repeat proves that pairs are loaded too. It is also the
    // call that loads the file, and it uses no number.
    EXPECT_EQ(huddle_lines::keep(home_, huddle, line(1), 5).value(), std::nullopt) << i;
    EXPECT_EQ(huddle_lines::keep(home_, huddle, line(4), 5).value(), rows[i].next) << i;
  }
}

TEST_F(HuddleLines, LinesOmbrelDoesNotKeep) {
  // A row with an error must be refused with exactly that text; a row with a null error must be
  // kept. The limits are tried from both sides, 2,000 and 2,001 characters.
  struct Row {
    std::function<void(huddle_lines::Line&)> change;
    const char* error;
  } rows[] = {
      {[](auto& l) { l.text = "   \t "; }, huddle_lines::kNotALine},
      {[](auto& l) { l.text = "\u3000"; }, huddle_lines::kNotALine},
      {[](auto& l) { l.text = std::string(2001, 'x'); }, huddle_lines::kNotALine},
      {[](auto& l) { l.name = std::string(201, 'x'); }, huddle_lines::kNotALine},
      {[](auto& l) { l.seq = 0; }, huddle_lines::kNotALine},
      {[](auto& l) { l.start_ms = 10, l.end_ms = 9; }, huddle_lines::kNotALine},
      {[](auto& l) { l.speaker = "0123ABCD-4567-89ab-cdef-0123456789ab"; }, huddle_lines::kNotAPerson},
      {[](auto& l) { l.text = std::string(2000, 'x'); }, nullptr},
      {[](auto& l) {  // 2,000 characters in 4,000 bytes
         l.text.clear();
         for (int i = 0; i < 2000; ++i) l.text += "\xC3\xA9";
       },
       nullptr},
  };
  std::uint64_t seq = 1;
  for (const auto& row : rows) {
    // Each row has its own seq, so an accepted line cannot be taken for a repeat of an earlier
    // one.
    auto l = line(seq++);
    row.change(l);
    auto kept = huddle_lines::keep(home_, kHuddle, l, 1);
    if (row.error)
      EXPECT_EQ(kept ? "" : kept.error(), row.error) << seq;
    else
      EXPECT_TRUE(kept && *kept) << seq;
  }
  // An id in capitals is refused by both calls, and as no huddle rather than as a bad line.
  EXPECT_EQ(huddle_lines::keep(home_, "AAAAAAAA-0000-1111-2222-333333333333", line(1), 1).error(),
            huddle_lines::kNotAHuddle);
  EXPECT_EQ(huddle_lines::own_lines(home_, "AAAAAAAA-0000-1111-2222-333333333333", kAda).error(),
            huddle_lines::kNotAHuddle);
  EXPECT_EQ(huddle_lines::own_lines(home_, kHuddle, "ada").error(), huddle_lines::kNotAPerson);
}

TEST_F(HuddleLines, OwnLinesAreTheSpeakersOwnSortedAndCapped) {
  // No file yet: an empty list, not an error.
  EXPECT_EQ(huddle_lines::own_lines(home_, kHuddle, kAda).value(), nlohmann::ordered_json::array());
  std::string text;
  // 2,500 own lines of Ada's in falling "seq", a repeat of seq 2500, Ada's
  // lines not marked own, Bob's own lines and a damaged line.
  for (std::uint64_t seq = 2500; seq >= 1; --seq) {
    auto l = line(seq);
    if (seq == 2499) l.typed = true;
    if (seq == 2498) l.recovered = true, l.said_at = 77;
    if (seq == 2497) l.said_at = 88;  // not recovered: not written, "at" stands in
    text += huddle_lines::kept_json({seq, 1000 + seq, l}).dump() + "\n";
  }
  // Later in the file and with a higher "n", yet it must lose to the first line with seq 2500.
  auto again = line(2500);
  again.text = "the second";
  text += huddle_lines::kept_json({9999, 5, again}).dump() + "\n";
  text += huddle_lines::kept_json({9998, 5, line(3000, kAda, false)}).dump() + "\n";
  text += huddle_lines::kept_json({9997, 5, line(3001, kBob)}).dump() + "\n";
  text += "{\"n\":1\n";
  write(text);
  auto mine = huddle_lines::own_lines(home_, kHuddle, kAda).value();
  ASSERT_EQ(mine.size(), 2000u);
  // 2,500 different seqs less the 2,000 kept leaves 500 dropped at the low end, so the list starts
  // at 501 and index i holds seq 501 + i.
  EXPECT_EQ(mine.front()["seq"], 501);
  // "saidAt" is the line's "at", 1000 + 2500. Neither "n" nor the speaker is handed out.
  EXPECT_EQ(mine.back().dump(), R"({"seq":2500,"startMs":10,"endMs":20,"text":"said 2500","saidAt":3500})");
  EXPECT_EQ(mine[1998].dump(),
            R"({"seq":2499,"startMs":10,"endMs":20,"text":"said 2499","saidAt":3499,"typed":true})");
  // Seq 2498 is recovered, so its own time of 77 was written and is used.
  EXPECT_EQ(mine[1997]["saidAt"], 77);
  EXPECT_EQ(mine[1996]["saidAt"], 2497 + 1000);
  for (std::size_t i = 1; i < mine.size(); ++i) ASSERT_LT(mine[i - 1]["seq"], mine[i]["seq"]);
  // Bob's line is in the same file but appears under his id alone.
  EXPECT_EQ(huddle_lines::own_lines(home_, kHuddle, kBob).value().size(), 1u);
}

TEST_F(HuddleLines, AFileThatCannotBeWrittenOrReadSaysWhy) {
  if (::getuid() == 0) {
    // The owner-only rule does not hold back the super-user: a folder in
    // the way stands in for a failing write.
    fs::create_directories(file());
  } else {
    fs::create_directories(file().parent_path());
    ::chmod(file().parent_path().c_str(), 0500);
  }
  auto kept = huddle_lines::keep(home_, kHuddle, line(1), 1);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().starts_with("The line could not be kept: ")) << kept.error();
  auto read = huddle_lines::own_lines(home_, kHuddle, kAda);
  // For the super-user a folder stands where the file should be. Opening it for reading works and
  // the read itself fails, so this reaches the error inside the read loop.
  if (::getuid() == 0) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "The huddle's lines could not be read: Is a directory");
  }
}

}  // namespace

namespace {

// The dispatcher reads a page's "line" through the module's reader: a
// missing key or a value of the wrong type is refused before any body runs.
TEST(HuddleLineArgument, RequiredKeysAndTypes) {
  // A null "saidAt" reads as absent, an unknown key is passed over, and the missing "recovered"
  // and "typed" are allowed.
  const json good = {{"speaker", kAda}, {"name", "Ada"}, {"own", true}, {"seq", 3},
                     {"startMs", 1}, {"endMs", 2}, {"text", "hi"}, {"saidAt", nullptr},
                     {"other", 1}};
  auto read = desktop_main::args::Reader<huddle_lines::Line>::read(good);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->seq, 3u);
  EXPECT_FALSE(read->said_at);
  EXPECT_FALSE(read->recovered);
  // Whole-number fields refuse negative and broken numbers, and flags refuse strings, even the
  // optional ones.
  struct Row {
    const char* key;
    json value;  // null: the key is left out
  } rows[] = {{"seq", nullptr},   {"seq", -1},       {"seq", 1.5},      {"own", "yes"},
              {"text", nullptr},  {"text", 5},       {"typed", "no"},   {"saidAt", -4}};
  for (const auto& row : rows) {
    // A fresh copy each time, so exactly one key is wrong when the reader refuses.
    json bad = good;
    if (row.value.is_null())
      bad.erase(row.key);
    else
      bad[row.key] = row.value;
    EXPECT_FALSE(desktop_main::args::Reader<huddle_lines::Line>::read(bad)) << bad;
  }
}

}  // namespace
