// The key channel served over a real socket pair against a keychain file.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "key/key_channel.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Gives each test its own directory with a keychain file in it. `exchange` runs the server on one
// end of a socket pair and plays the helper on the other. Entries outlive a single exchange
// because they are kept in the file, which every call of `handle` opens again.
class KeyChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/key-channel-XXXXXX";
    dir_ = mkdtemp(tmpl);
    security::set_user_interaction_allowed(false);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The result is dereferenced unchecked, so this relies on the keychain opening successfully.
  key::KeychainHandle handle() { return *key::open_keychain((dir_ / "k.keychain").string()); }

  // Writes `input` to a served channel in one go (or closes early after
  // `close_after` bytes), then reads the replies until the channel ends.
  std::vector<std::string> exchange(const std::string& input) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The read loop below ends only when the serving side closes its end, so a server that kept
    // the channel open would hang the test.
    std::thread server(key::serve_key_requests, pair[0], handle());
    // Writing needs its own thread: with a large input, the server could block on unread replies
    // while this side blocked on unread requests, and neither would move.
    std::thread writer([&] {
      std::string_view rest = input;
      while (!rest.empty()) {
        ssize_t n = write(pair[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Closes just the sending direction. The server sees the end of the requests while the
      // replies can still be read.
      shutdown(pair[1], SHUT_WR);
    });
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pair[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    writer.join();
    server.join();
    close(pair[1]);
    std::vector<std::string> replies;
    // Collects only text that ends in a feed: "a\nb\n" gives "a" and "b". An unfinished reply
    // would be skipped here, which is why the check after the loop requires the output to end in a
    // feed.
    for (std::size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1) {
      replies.push_back(out.substr(at, lf - at));
    }
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    return replies;
  }

  fs::path dir_;
};

// Replies are compared as whole strings, so the order of the keys and the exact wording are part
// of what these tests fix.
const std::string kNotJson = R"({"error":"the request is not JSON","ok":false})";
const std::string kNoEntry =
    R"({"error":"the request names no entry the keychain can hold","ok":false})";
const std::string kNoOp =
    R"({"error":"the request asks for nothing the gatekeeper does","ok":false})";
const std::string kBadValue = R"({"error":"the value is not one an entry holds","ok":false})";
const std::string kOk = R"({"ok":true})";

TEST_F(KeyChannelTest, RequestsAreAnsweredInOrder) {
  // These are the longest account and value accepted; the cases below add one character to each
  // and expect a refusal.
  std::string a128(128, 'a'), v8192(8192, 'v');
  struct Case {
    std::string request, reply;
  };
  // The cases share one keychain, so their order matters. The account is checked before the
  // operation: an unknown `op` with an empty account is answered with `kNoEntry`. The final `get`
  // returns null because "pc" was deleted earlier, which also shows that the refused `set`
  // requests after it stored nothing.
  const std::vector<Case> cases = {
      {R"({"op":"get","account":"pc"})", R"({"ok":true,"value":null})"},
      {R"({"op":"delete","account":"pc"})", kOk},
      {R"({"op":"set","account":"pc","value":"Ab_-9"})", kOk},
      {R"({"op":"get","account":"pc","extra":1})", R"({"ok":true,"value":"Ab_-9"})"},
      {R"({"op":"set","account":"pc","value":"second"})", kOk},
      {R"({"account":"pc","op":"get"}  )", R"({"ok":true,"value":"second"})"},
      {R"({"op":"delete","account":"pc"})", kOk},
      {R"({"op":"get","account":"pc"})", R"({"ok":true,"value":null})"},
      {R"({"op":"set","account":")" + a128 + R"(","value":")" + v8192 + R"("})", kOk},
      {R"({"op":"get","account":")" + a128 + "a\"}", kNoEntry},
      {R"({"op":"get","account":"a b"})", kNoEntry},
      {R"({"op":"get","account":""})", kNoEntry},
      {R"({"op":"get","account":7})", kNoEntry},
      {R"({"op":"GET","account":"pc"})", kNoOp},
      {R"({"op":"nope","account":""})", kNoEntry},
      {R"({"account":"pc"})", kNoOp},
      {R"({"op":"set","account":"pc","value":")" + v8192 + "v\"}", kBadValue},
      {R"({"op":"set","account":"pc","value":""})", kBadValue},
      {R"({"op":"set","account":"pc","value":"a.b"})", kBadValue},
      {R"({"op":"set","account":"pc"})", kBadValue},
      {R"(["op","get"])", kNoEntry},
      {R"({"op":"get","account":"pc"} x)", kNotJson},
      {"not json", kNotJson},
      {R"({"op":"get","account":"pc"})"
       "\r",
       R"({"ok":true,"value":null})"},
  };
  std::string input;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    input += c.request + "\n";
    expected.push_back(c.reply);
  }
  EXPECT_THAT(exchange(input), ElementsAreArray(expected));
}

TEST_F(KeyChannelTest, BlankLinesGetNoReplyAndALastLineWithoutFeedIsServed) {
  EXPECT_THAT(exchange("\n   \r\n\t\n{\"op\":\"delete\",\"account\":\"x\"}"), ElementsAre(kOk));
}

// Trailing spaces are legal after a JSON value, so the padded request is still valid. The
// oversized line is one byte past the limit and not JSON either, so its reply shows that length is
// judged before parsing. The rest of that line is discarded and the next request is served
// normally.
TEST_F(KeyChannelTest, LongRequestsAreReadWholeUpToTheLimit) {
  std::string pad(20000, ' ');
  std::string big = R"({"op":"get","account":"pc"})" + pad;
  std::string huge(key::kMaxRequestBytes + 1, 'x');
  EXPECT_THAT(exchange(big + "\n" + huge + "\n" + R"({"op":"get","account":"pc"})" + "\n"),
              ElementsAre(R"({"ok":true,"value":null})",
                          R"({"error":"the request is too long","ok":false})",
                          R"({"ok":true,"value":null})"));
}

// The byte 0xFF never occurs in UTF-8. The valid request after it gets no answer, so the single
// reply belongs to the request before it.
TEST_F(KeyChannelTest, InvalidUtf8EndsTheChannelWithoutReply) {
  EXPECT_THAT(
      exchange("{\"op\":\"get\",\"account\":\"pc\"}\n\xff\n{\"op\":\"get\",\"account\":\"pc\"}\n"),
      ElementsAre(R"({"ok":true,"value":null})"));
}

TEST_F(KeyChannelTest, AHelperThatStopsReadingDoesNotEndTheGatekeeper) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string many;
  for (int i = 0; i < 20000; ++i)
    many += R"({"op":"get","account":"pc"})"
            "\n";
  std::thread writer([&] {
    // Nobody reads yet, because the writer is joined before serving starts, so this chunk has to
    // fit in the socket's buffer or the join would never return. At 28 bytes a request it holds
    // 2340 whole requests and part of another.
    ASSERT_GT(write(pair[1], many.data(), 65536), 0);
    close(pair[1]);  // gone before reading a single reply
  });
  writer.join();
  key::serve_key_requests(pair[0], handle());  // returns instead of dying of SIGPIPE
  SUCCEED();
}

TEST_F(KeyChannelTest, EntriesOfAnotherProgramOrNotTextAreErrors) {
  auto h = handle();
  // Added through the gatekeeper's own handle, so access is granted and only the bytes, which are
  // not UTF-8, cause the error.
  ASSERT_EQ(h.keychain.add_generic_password(h.service, "bin", "\xff\xfe"), security::kSuccess);
  fs::path file = dir_ / "k.keychain";
  std::string text = *base::read_file(file, 1 << 20);
  // Appends an entry straight to the file, one JSON object to a line, with a different creator.
  // The data is base64 for "x". `exchange` opens the keychain afresh and so sees the edit.
  text += R"({"account":"theirs","creator":"identifier \"x\"","data":"eA==","service":")" +
          h.service + "\"}\n";
  ASSERT_TRUE(base::write_whole(file, text, 0600));
  // All three operations fail for the same reason; `get` reports it bare, while `set` and `delete`
  // put their own explanation in front.
  std::string trusts =
      "the keychain would ask first (OSStatus -25308): the entry trusts another program";
  EXPECT_THAT(
      exchange(R"({"op":"get","account":"bin"})"
               "\n"
               R"({"op":"get","account":"theirs"})"
               "\n"
               R"({"op":"set","account":"theirs","value":"y"})"
               "\n"
               R"({"op":"delete","account":"theirs"})"
               "\n"),
      ElementsAre(
          R"({"error":"the entry is not text","ok":false})",
          R"({"error":")" + trusts + R"(","ok":false})",
          R"({"error":"the keychain would not change the entry: )" + trusts + R"(","ok":false})",
          R"({"error":"the keychain would not remove the entry: )" + trusts + R"(","ok":false})"));
}

TEST(KeychainEntriesTest, NamesStatusesAndPaths) {
  EXPECT_TRUE(key::is_entry_name(std::string(128, 'a')));
  EXPECT_TRUE(key::is_entry_name("a.B_c-9"));
  // The lengths 128 and 129 mark the boundary. The NUL case needs its explicit length, or it would
  // shrink to the valid name "a".
  for (std::string bad : {std::string(129, 'a'), std::string(), std::string("a b"),
                          std::string("a/b"), std::string("a\0b", 3), std::string("é")}) {
    EXPECT_FALSE(key::is_entry_name(bad)) << bad;
  }
  // This status gets the same explanation as -25308 in the test above, while -25300 is reported by
  // number alone.
  EXPECT_EQ(key::status_text(-25293),
            "the keychain would ask first (OSStatus -25293): the entry trusts another program");
  EXPECT_EQ(key::status_text(-25300), "OSStatus -25300");
  EXPECT_EQ(key::open_keychain(std::string("/tmp/a\0b", 8)).error(),
            "a keychain path has a NUL in it");
}

}  // namespace
