#pragma once
// The table of known speech models, their files in the data folder, the
// dictation languages, and the clean-up of models earlier versions kept.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voice {

struct Model {
  std::string_view id;
  std::string_view file;
  std::string_view url;
  std::string_view sha256;  // 64 lower-case hex digits of the whole file
  std::uint64_t size;
};

// The first entry is the default model.
extern const std::array<Model, 2> MODELS;

// The dictation languages; "en" is the default.
extern const std::array<std::string_view, 14> LANGUAGES;

// The table entry whose id equals `id` byte for byte.
const Model* find_model(std::string_view id);

// The entry of LANGUAGES equal to `code`.
std::optional<std::string_view> language(std::string_view code);

// Removes the English-only models of earlier versions and their partial
// downloads; answers the model names that were removed.
std::vector<std::string> delete_old_models(const std::filesystem::path& data);

// "528 MB", "2.4 GB".
std::string size_text(std::uint64_t size);

namespace model {

// <data>/voice/<file>
std::filesystem::path model_path(const std::filesystem::path& data, const Model& model);
// The path beside `path` with ".part" appended to its file name.
std::filesystem::path part_path(const std::filesystem::path& path);
// The model's file is a regular file (links followed) of exactly its size.
bool model_ready(const std::filesystem::path& data, const Model& model);

}  // namespace model
}  // namespace voice
