/*
 * Checks the frame code from both ends: the exact bytes encode gives, and what read makes of
 * whole, cut and wrongly sized frames. Socket input is written by a second thread while the test
 * thread reads. The length limits are tried on bytes in memory, where what is left over can be
 * counted.
 */
#include "keeper/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "fake_host.h"

namespace {

using namespace vsl_keeper;
using nlohmann::json;

// Builds a bare length, low byte first, so a test can announce a size with no payload to match:
// 268435457 gives 01 00 00 10.
std::string length_field(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                     static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24)};
}

TEST(KeeperWire, EncodesFramesByteForByte) {
  EXPECT_EQ(wire::encode_json(json{{"t", "redraw"}}),
            std::string("\x0F\0\0\0\x01", 5) + R"({"t":"redraw"})");
  // The literal is split after \x03 because a hex escape takes every hex digit that follows, and
  // the "a" would become part of it.
  EXPECT_EQ(wire::encode(3, "a"), std::string("\x02\0\0\0\x03"
                                              "a",
                                              6));
  EXPECT_EQ(wire::encode(3, ""), std::string("\x01\0\0\0\x03", 5));
  EXPECT_EQ(wire::encode_json(
                json{{"t", "hello"}, {"role", "viewer"}, {"proto", 1}, {"client", "ombrel"}})
                .substr(5),
            R"({"client":"ombrel","proto":1,"role":"viewer","t":"hello"})");
}

TEST(KeeperWire, ReadsFramesFromARealSocketInOrder) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Longer than one 64 KiB step, so read has to grow the payload five times; the zero byte shows
  // that it is not treated as a C string.
  std::string big(300000, 'x');
  big[1234] = '\0';
  std::thread writer([&] {
    std::string all =
        wire::encode(1, R"({"t":"bell"})") + wire::encode(7, "") + wire::encode(2, big);
    // The first frame is 17 bytes (4 + 1 + 12), so these 20 single-byte writes also carry three of
    // the second frame's four length bytes.
    for (char c : std::string(all.begin(), all.begin() + 20))
      ASSERT_EQ(::write(sv[1], &c, 1), 1);  // dribbled
    keeper_test::write_bytes(sv[1], all.substr(20));
    keeper_test::write_bytes(sv[1], wire::encode(3, "ab").substr(0, 6));  // cut inside the payload
    ::close(sv[1]);
  });
  auto a = wire::read(sv[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, 1);
  EXPECT_EQ(wire::json(a->kind, a->payload).value(), json({{"t", "bell"}}));
  auto b = wire::read(sv[0]);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, 7);
  EXPECT_EQ(b->payload, "");
  auto c = wire::read(sv[0]);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, 2);
  EXPECT_EQ(c->payload, big);
  auto cut = wire::read(sv[0]);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().category, Category::UnexpectedEof);
  writer.join();
  ::close(sv[0]);
}

TEST(KeeperWire, RefusesLengthsOutsideTheLimitBeforeReadingOn) {
  for (std::uint32_t n : {0u, 268435457u, 0xFFFFFFFFu}) {
    // Three bytes follow the length; had read taken the kind before its check, the count below
    // would be 2.
    std::string bytes = length_field(n) + "\x01{}";
    wire::BytesStream s(bytes);
    auto got = wire::read(s);
    ASSERT_FALSE(got) << n;
    EXPECT_EQ(got.error().category, Category::InvalidData);
    EXPECT_EQ(got.error().text, "keeper: bad message length " + std::to_string(n));
    char rest[8];
    EXPECT_EQ(s.read_some(rest, sizeof rest), 3);  // nothing past the length was taken
  }
  // The largest length is taken: the read goes on to the payload, which ends early.
  std::string largest = length_field(268435456) + "\x02" + "0123456789";
  wire::BytesStream s(largest);
  auto got = wire::read(s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().category, Category::UnexpectedEof) << got.error().text;
}

TEST(KeeperWire, JsonIsOnlyKindOne) {
  auto other = wire::json(2, "{}");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "keeper: expected JSON, got kind 2");
  EXPECT_EQ(other.error().category, Category::InvalidData);
  auto bad = wire::json(1, "{\"t\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().category, Category::InvalidData);
  EXPECT_TRUE(bad.error().text.starts_with("keeper: ")) << bad.error().text;
}

}  // namespace
