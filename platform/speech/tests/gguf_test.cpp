/*
 * Checks the GGUF reader against files built by the fixture: a good one parsed from memory, copies
 * damaged in one place each, buffers of the right length with wrong content, and a file on disk.
 * Refusals are checked by the wording of the error as well, except for the wrong-content buffers.
 */
#include "platform/speech/gguf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/speech/tests/gguf_fixture.h"

namespace gguf = platform::speech::gguf;

TEST(Gguf, ReadsMetadataAndTensors) {
  auto bytes = gguf_fixture::speech_model().bytes();
  auto file = gguf::parse(bytes);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->version, 3u);
  EXPECT_EQ(file->text("general.architecture"), "cohere_v2");
  ASSERT_NE(file->texts("tokenizer.ggml.tokens"), nullptr);
  EXPECT_EQ(file->texts("tokenizer.ggml.tokens")->size(), gguf_fixture::test_vocabulary().size());
  ASSERT_EQ(file->tensors.size(), 2u);
  EXPECT_EQ(file->tensors[1].name, "decoder.out.weight");
  // 16 elements of four bytes each.
  EXPECT_EQ(file->tensors[1].bytes, 64u);
  EXPECT_EQ(file->data_offset % 32, 0u);
  EXPECT_FALSE(file->text("general.alignment"));  // a number, not a text
}

// Damaged files are refused with a sentence, never read past their end.
TEST(Gguf, RefusesDamagedFiles) {
  // The damage below relies on this layout: magic at byte 0, version at 4, tensor count at 8,
  // entry count at 16, first key length at 24. The first key has 20 characters, so its value type
  // sits at 24 + 8 + 20 = 52. A cut at 140 lands inside the third key, and dropping the last 40
  // bytes cuts into the second tensor's 64.
  const auto good = gguf_fixture::speech_model().bytes();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"bad magic", [](auto& b) { b[0] = 'X'; }, "not a GGUF file"},
      {"version 1", [](auto& b) { b[4] = 1; }, "GGUF version 1 is not supported"},
      {"empty", [](auto& b) { b.clear(); }, "not a GGUF file"},
      {"cut in header", [](auto& b) { b.resize(10); }, "ends inside its header"},
      {"cut in metadata", [](auto& b) { b.resize(140); }, "longer than the rest"},
      {"huge entry count", [](auto& b) { std::memset(b.data() + 16, 0xff, 8); }, "more than it can hold"},
      {"huge tensor count", [](auto& b) { std::memset(b.data() + 8, 0x7f, 8); }, "more than it can hold"},
      {"huge key length", [](auto& b) { std::memset(b.data() + 24, 0xff, 7); }, "longer than the rest"},
      {"unknown value type", [](auto& b) { b[24 + 8 + 20] = 77; }, "unknown value type 77"},
      {"tensor data missing", [](auto& b) { b.resize(b.size() - 40); }, "past the end of the file"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one damage does not carry over into the next.
    auto bytes = good;
    c.damage(bytes);
    auto file = gguf::parse(bytes);
    ASSERT_FALSE(file) << c.what;
    // Looks for a fragment only, so the rest of the sentence may change without breaking the test.
    EXPECT_NE(file.error().find(c.error), std::string::npos) << c.what << ": " << file.error();
  }
}

// A file of the right length with the wrong content (all zeros, or noise) is
// refused, not crashed on.
TEST(Gguf, RefusesRightSizeWrongContent) {
  const auto good = gguf_fixture::speech_model().bytes();
  std::vector<std::uint8_t> zeros(good.size(), 0);
  EXPECT_FALSE(gguf::parse(zeros));
  std::vector<std::uint8_t> noise(good.size());
  std::uint32_t x = 12345;
  // A fixed seed makes the noise the same on every run, so a failure can be repeated.
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  // Keeps the magic and the version, so that the parser gets past them and meets noise in the
  // counts.
  std::memcpy(noise.data(), good.data(), 8);  // a believable header, then noise
  EXPECT_FALSE(gguf::parse(noise));
}

TEST(Gguf, ReadsFromDisk) {
  auto path = std::filesystem::path(::testing::TempDir()) / "model.gguf";
  gguf_fixture::speech_model("llama").save(path);
  auto file = gguf::read(path);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->text("general.architecture"), "llama");
  // A path that does not exist must come back as an error carrying the system's own text.
  auto missing = gguf::read(path.string() + ".none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
}
