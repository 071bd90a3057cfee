#include "voice/model.h"
#include "voice/model_settings.h"

#include <cmath>
#include <fmt/format.h>

namespace voice {

// Where each model file is downloaded from and its SHA-256, as the build
// names them: a packager sets them, and a download is kept only when its
// length and digest equal these. Without an address, nothing is downloaded.
const std::array<Model, 2> MODELS = {{
    {"transcribe-2.0-nano", "cohere-transcribe-2.0-nano-Q8_0.gguf", settings::kNanoUrl,
     settings::kNanoSha256, 527797280},
    {"transcribe-2.0", "cohere-transcribe-2.0-Q8_0.gguf", settings::kFullUrl, settings::kFullSha256,
     2352361856},
}};

const std::array<std::string_view, 14> LANGUAGES = {"en", "ar", "de", "el", "es", "fr", "it",
                                                   "ja", "ko", "nl", "pl", "pt", "vi", "zh"};

const Model* find_model(std::string_view id) {
  for (const auto& m : MODELS)
    if (m.id == id) return &m;
  return nullptr;
}

std::optional<std::string_view> language(std::string_view code) {
  for (auto l : LANGUAGES)
    if (l == code) return l;
  return std::nullopt;
}

std::vector<std::string> delete_old_models(const std::filesystem::path& data) {
  const auto folder = data / "voice";
  std::vector<std::string> removed;
  for (std::string_view name : {"ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-small.en.bin"}) {
    std::error_code ec;
    std::filesystem::remove(folder / (std::string(name) + ".part"), ec);
    if (std::filesystem::remove(folder / name, ec) && !ec) removed.emplace_back(name);
  }
  return removed;
}

std::string size_text(std::uint64_t size) {
  // Whole megabytes, halves away from zero (sizes are never negative).
  const std::uint64_t mb = (size + 500000) / 1000000;
  if (mb < 1000) return fmt::format("{} MB", mb);
  return fmt::format("{:.1f} GB", static_cast<double>(size) / 1e9);
}

namespace model {

std::filesystem::path model_path(const std::filesystem::path& data, const Model& model) {
  return data / "voice" / model.file;
}

std::filesystem::path part_path(const std::filesystem::path& path) {
  auto name = path.filename().string() + ".part";
  return path.has_filename() ? path.parent_path() / name : path / name;
}

bool model_ready(const std::filesystem::path& data, const Model& m) {
  std::error_code ec;
  const auto path = model_path(data, m);
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size == m.size;
}

}  // namespace model
}  // namespace voice
