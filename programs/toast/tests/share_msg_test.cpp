// Share frames: every kind round-trips, and every malformed payload is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "share/msg.h"

namespace toast::share {
namespace {

// Drops the 4-byte length in front of the frame, which leaves what `parse` takes: a kind byte and
// then the fields.
std::vector<std::uint8_t> payload_of(const Msg& m) {
  auto f = frame(m);
  return {f.begin() + 4, f.end()};
}

TEST(ShareMsg, EveryKindRoundTrips) {
  config::Config look;
  look.app_name = "Build";
  look.corner_radius = 8;
  look.motion.shown = 9;  // not carried: comes back as the default
  look = look.normalized();
  PostMsg p;
  p.serial = 77;
  p.id = "build-42";
  p.title = "Done";
  p.body = "b\xC3\xA9";
  p.kind = 1;
  p.accent = std::pair<std::uint32_t, std::uint32_t>{0xFF000000, 0};
  p.ms_left = 5000;
  p.actions = {{"Open", true}, {"Later", false}};
  p.thumbnail = PostMsg::Thumb{1, 1, {1, 2, 3, 4}};
  const Msg all[] = {Hello{2, "0123abcd", 4711, look}, Post{p}, Close{"x"}, DismissAll{}, Configure{look},
                     Welcome{"proof"}, Action{9, 1}, Click{9}, Dismiss{9}, Gone{9, true}};
  for (const Msg& m : all) {
    auto back = parse(payload_of(m));
    ASSERT_TRUE(back) << m.index();
    if (auto* h = std::get_if<Hello>(&*back)) {
      EXPECT_EQ(h->look.motion.shown, 3u);
      auto want = std::get<Hello>(m);
      // The motion settings do not travel, so the expected value gets the defaults before the
      // comparison.
      want.look.motion = config::Motion{}.normalized();
      EXPECT_EQ(*h, want);
    } else if (!std::holds_alternative<Configure>(*back)) {
      EXPECT_EQ(*back, m) << m.index();
    }
  }
  EXPECT_EQ(payload_of(Post{PostMsg{}}).size(), 36u);
}

TEST(ShareMsg, MalformedPayloadsAreRefused) {
  auto with = [](std::vector<std::uint8_t> b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
    return b;
  };
  auto look_with_scheme = [&](std::uint8_t s) {
    auto b = payload_of(Configure{config::Config{}.normalized()});
    b[1 + 4 + 5] = s;  // after the kind, the name's length and "Toast"
    return b;
  };
  auto post_kind = [&](std::uint8_t k) {
    auto b = payload_of(Post{PostMsg{}});
    // Offset 21 is the post's kind: one byte of message kind, the 8-byte serial and three empty
    // strings of a 4-byte length each come before it.
    b[1 + 8 + 12] = k;
    return b;
  };
  auto hello = payload_of(Hello{2, "ab", 1, config::Config{}.normalized()});
  hello[1 + 4 + 4] = 0xFF;  // the token's first byte: not UTF-8
  // Covers empty input, bytes left over after a complete message, messages cut short, bad text,
  // values just out of range and unknown kinds.
  const std::vector<std::uint8_t> bad[] = {
      {},
      with(payload_of(DismissAll{}), {0}),
      with(payload_of(Welcome{}), {0}),
      {10},  // a Welcome without its proof
      {11, 1, 0, 0, 0, 0, 0, 0, 0},
      {12, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {14, 1, 0, 0, 0, 0, 0, 0, 0},  // a Gone without its reason
      hello,
      look_with_scheme(3),
      post_kind(4),
      {6},
      {9},
      {15},
      {255},
  };
  for (const auto& b : bad) EXPECT_FALSE(parse(b)) << b.size();
  // The counterpart of the refused 3: scheme 2 is the last value taken, so the refusal comes from
  // the value and not from the patched offset.
  EXPECT_TRUE(parse(look_with_scheme(2)));

  auto odd = payload_of(Post{PostMsg{}});
  odd[1 + 8 + 12 + 1] = 2;  // accent present as 2
  // A present accent needs its two 32-bit colours, so 8 bytes go in right after the flag, and the
  // sticky flag moves from offset 23 to 31. Any non-zero flag reads as true.
  odd.insert(odd.begin() + 1 + 8 + 12 + 2, 8, 0xFF);
  odd[1 + 8 + 12 + 2 + 8] = 7;  // sticky as 7
  auto read = parse(odd);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::get<Post>(*read).post.accent);
  EXPECT_TRUE(std::get<Post>(*read).post.sticky);
}

TEST(ShareMsg, FramesOnAStream) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_TRUE(send(fds[0], Click{5}));
  EXPECT_EQ(read_msg(fds[1]), Msg{Click{5}});
  // A length of zero leaves no room for even the kind byte. Only the header is consumed, so the
  // next frame starts in the right place.
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  ASSERT_EQ(::write(fds[0], zero, 4), 4);
  EXPECT_EQ(read_msg(fds[1]).error(), "bad message");
  // The length is little-endian: 0x04000001 is 67108865. No payload follows and the other end
  // stays open, so it must be refused from the header alone or the read would block.
  const std::uint8_t huge[4] = {0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1
  ASSERT_EQ(::write(fds[0], huge, 4), 4);
  EXPECT_EQ(read_msg(fds[1]).error(), "frame too big");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace toast::share
