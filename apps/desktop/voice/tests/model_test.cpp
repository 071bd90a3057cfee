/*
 * Checks the model table, the language list, the size texts and the rules for model files on disk.
 * The disk tests start from an emptied folder with a voice subfolder and fill it with files that
 * hold nothing but zero bytes. Such files still count as ready when their length matches, so these
 * tests pin readiness to the length and kind of the entry, not its contents.
 */
#include "voice/model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The process id keeps test processes that run at once apart; removing the folder first clears
// what an earlier process with the same id may have left.
fs::path fresh_folder(const std::string& name) {
  auto dir = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "voice");
  return dir;
}

// Seeks to one byte before the wanted length and writes a single zero there, so even a size in
// gigabytes costs one small write: size 10 seeks to 9.
void make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('\0');
}

}  // namespace

TEST(ModelTable, FindsModelsByExactId) {
  ASSERT_NE(voice::find_model("transcribe-2.0"), nullptr);
  EXPECT_EQ(voice::find_model("transcribe-2.0")->size, 2352361856u);
  ASSERT_NE(voice::find_model("transcribe-2.0-nano"), nullptr);
  EXPECT_EQ(voice::MODELS[0].id, "transcribe-2.0-nano");
  // Lookup neither folds case, trims spaces nor accepts a prefix.
  for (const char* id : {"Transcribe-2.0", "transcribe-2.0 ", "", "transcribe"})
    EXPECT_EQ(voice::find_model(id), nullptr) << id;
  // A build names no download addresses unless its packager sets them.
  for (const auto& m : voice::MODELS) {
    EXPECT_EQ(m.url, "") << m.id;
    EXPECT_EQ(m.sha256, "") << m.id;
  }
}

TEST(ModelTable, Languages) {
  EXPECT_EQ(voice::LANGUAGES.size(), 14u);
  EXPECT_EQ(voice::LANGUAGES[0], "en");
  EXPECT_EQ(voice::language("zh"), "zh");
  for (const char* code : {"EN", "en-US", "e", "eng", "", "xx"})
    EXPECT_FALSE(voice::language(code)) << code;
}

TEST(ModelTable, SizeText) {
  // Units are decimal, and GB takes over where rounding would give 1000 MB: 999499999 is still 999
  // MB, while 999500000 becomes 1.0 GB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {527797280, "528 MB"}, {2352361856, "2.4 GB"}, {999499999, "999 MB"},
      {999500000, "1.0 GB"}, {0, "0 MB"},          {1500000, "2 MB"},
  };
  for (auto [size, text] : cases) EXPECT_EQ(voice::size_text(size), text) << size;
}

TEST(ModelFiles, PathsAndReadiness) {
  auto data = fresh_folder("ready");
  const auto& big = *voice::find_model("transcribe-2.0");
  const auto path = voice::model::model_path(data, big);
  EXPECT_EQ(path, data / "voice" / "cohere-transcribe-2.0-Q8_0.gguf");
  EXPECT_EQ(voice::model::part_path(path), data / "voice" / "cohere-transcribe-2.0-Q8_0.gguf.part");
  // The suffix is added to the path's text, so a path ending in a slash gives a file named .part
  // inside that folder.
  EXPECT_EQ(voice::model::part_path(data / "voice/"), data / "voice" / ".part");

  EXPECT_FALSE(voice::model::model_ready(data, big));  // missing
  // One byte short and one byte long must both fail: the length has to be equal, not merely
  // sufficient.
  for (std::uint64_t size : {big.size - 1, big.size + 1}) {
    make_file(path, size);  // sparse: no real disk use
    EXPECT_FALSE(voice::model::model_ready(data, big)) << size;
    fs::remove(path);
  }
  make_file(path, big.size);
  EXPECT_TRUE(voice::model::model_ready(data, big));

  // A link to a file of the right length is ready; a folder is not.
  const auto& nano = voice::MODELS[0];
  const auto real = data / "elsewhere.gguf";
  make_file(real, nano.size);
  fs::create_symlink(real, voice::model::model_path(data, nano));
  EXPECT_TRUE(voice::model::model_ready(data, nano));
  // This removes the link itself and leaves its target, which frees the name for the folder made
  // next.
  fs::remove(voice::model::model_path(data, nano));
  fs::create_directory(voice::model::model_path(data, nano));
  EXPECT_FALSE(voice::model::model_ready(data, nano));
}

TEST(ModelFiles, DeletesOldModels) {
  auto data = fresh_folder("old");
  make_file(data / "voice" / "ggml-base.en.bin.part", 10);
  // The partial file is deleted but not reported; the returned list names finished models.
  EXPECT_TRUE(voice::delete_old_models(data).empty());
  EXPECT_FALSE(fs::exists(data / "voice" / "ggml-base.en.bin.part"));

  make_file(data / "voice" / "ggml-small.en.bin", 10);
  make_file(data / "voice" / "ggml-tiny.en.bin", 10);
  make_file(data / "voice" / "keep.gguf", 10);
  // The names come back neither in creation order nor alphabetically, so the order of this list is
  // part of what is checked.
  EXPECT_EQ(voice::delete_old_models(data), (std::vector<std::string>{"ggml-tiny.en.bin", "ggml-small.en.bin"}));
  EXPECT_TRUE(fs::exists(data / "voice" / "keep.gguf"));
  EXPECT_TRUE(voice::delete_old_models(fresh_folder("none") / "missing").empty());
}
