#pragma once
// The speech-recognition engine behind dictation. A model is a GGUF file: its
// header, metadata and tensor table are read and checked here, and its
// vocabulary ("tokenizer.ggml.tokens") says which words the recogniser may
// hear. Decoding itself is done by pocketsphinx's English acoustic model
// with a grammar made of that vocabulary, standing in for the model's own
// network on this platform.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/speech/gguf.h"

namespace platform::speech {

// Where the recogniser finds its acoustic model and pronunciation dictionary.
struct LoadOptions {
  std::filesystem::path acoustic_model = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::filesystem::path dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

// The compute device a model runs on.
struct Device {
  std::string backend;  // the back end's own name, e.g. "CPU"
  std::optional<std::pair<std::string, std::string>> description;
};

class Model;

// How a session decodes.
struct SessionSettings {
  int threads = 1;
  int max_tokens = 256;  // generation cap: words past it are cut off
  bool gpu = false;      // there is no GPU back end here; the switch must stay off
};

enum class Timestamps { Automatic, None };
enum class Style { Clean, Verbatim };

struct RunOptions {
  std::string language = "en";
  Timestamps timestamps = Timestamps::Automatic;
  Style style = Style::Clean;
  // Asked once the audio is decoded; answering true aborts the run.
  std::function<bool()> abort;
};

struct Word {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

struct Transcript {
  std::string text;
  std::vector<Word> words;  // empty when timestamps are off
};

enum class RunErrorKind { Aborted, Truncated, Repeating, Failed };

struct RunError {
  RunErrorKind kind = RunErrorKind::Failed;
  std::string message;
  std::optional<Transcript> partial;  // what was decoded before the run stopped
};

// Installs the engine's log hook (process-wide). Until one is installed the
// engine's own messages are dropped.
void set_log_hook(std::function<void(std::string_view)> hook);

class Session;

class Model : public std::enable_shared_from_this<Model> {
 public:
  static base::Result<std::shared_ptr<Model>> load(const std::filesystem::path& path,
                                                   const LoadOptions& options = {});
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const std::string& architecture() const { return architecture_; }
  const std::vector<std::string>& vocabulary() const { return vocabulary_; }
  Device device() const;

 private:
  friend class Session;
  struct Decoder;
  Model() = default;
  std::unique_ptr<Decoder> take_decoder();  // an idle decoder, or a new one
  void give_back(std::unique_ptr<Decoder> decoder);
  base::Result<std::unique_ptr<Decoder>> make_decoder() const;

  std::string architecture_;
  std::vector<std::string> vocabulary_;
  std::string grammar_;
  LoadOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Decoder>> idle_;
};

class Session {
 public:
  static base::Result<Session> open(std::shared_ptr<Model> model, const SessionSettings& settings);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Decodes 16 kHz mono samples.
  std::expected<Transcript, RunError> run(std::span<const float> samples, const RunOptions& options);

 private:
  Session(std::shared_ptr<Model> model, std::unique_ptr<Model::Decoder> decoder, SessionSettings s);
  std::shared_ptr<Model> model_;
  std::unique_ptr<Model::Decoder> decoder_;
  SessionSettings settings_;
};

}  // namespace platform::speech
