// The graphics key "C": whether the cursor stays where it is when an image shows.
#include <gtest/gtest.h>

#include "image_bytes.h"
#include "term/images.h"

using namespace vsl_term::images;
using image_bytes::base64;

namespace {

bool keeps_cursor(const std::optional<Kitty>& k) {
  if (!k) return false;
  if (auto* p = std::get_if<Place>(&*k)) return p->keep_cursor;
  auto& t = std::get<Transmit>(*k);
  return t.display && t.display->keep_cursor;
}

TEST(GraphicsCursorKey, OnlyTheLastCKeyWithValueOneCounts) {
  struct Case {
    std::string payload;
    bool keep;
  } cases[] = {
      {"a=p,i=1,C=1", true},
      {"a=p,i=1,C=2", false},
      {"a=p,i=1,C=", false},
      {"a=p,i=1,C=11", false},
      {"a=p,i=1,c=1", false},  // the lower-case key is the column count
      {"a=p,i=1,C=1,C=0", false},
      {"a=p,i=1,C=0,C=1", true},
      {"a=T,i=1,C=1;" + base64("png"), true},
      {"a=T,i=1;" + base64("png"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keeps_cursor(KittyReader().feed(c.payload)), c.keep) << c.payload;

  // A transmission without a display part carries no flag.
  auto t = KittyReader().feed("a=t,i=1,C=1;" + base64("png"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(std::get<Transmit>(*t).display);
}

TEST(GraphicsCursorKey, KeptAcrossAChunkedTransmission) {
  KittyReader r;
  EXPECT_FALSE(r.feed("a=T,i=7,C=1,m=1;" + base64("abc")));
  EXPECT_FALSE(r.feed("m=1,C=0;" + base64("def")));  // later chunks' keys do not count
  auto done = r.feed("m=0;" + base64("gh"));
  ASSERT_TRUE(done);
  EXPECT_TRUE(keeps_cursor(done));
  EXPECT_EQ(std::get<Transmit>(*done).data, "abcdefgh");
}

}  // namespace
