/*
 * Turns the token list of a GGUF model into a grammar of whole words and decodes speech with
 * pocketsphinx under that grammar. Loading reads the file, makes a decoder, uses its dictionary to
 * filter the tokens, installs the grammar and parks the decoder in an idle list. Opening a session
 * takes an idle decoder or makes one, and the session's destructor hands it back. A run goes from
 * float samples to 16-bit audio, decoded segments, timed words, limits and finally text. Two
 * mutexes guard shared state: one the process-wide log hook, the other the model's idle list.
 */
#include "platform/speech/recogniser.h"

#include <pocketsphinx.h>
#include <err.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>

namespace platform::speech {
namespace {

constexpr int kFramesPerSecond = 100;   // the acoustic model's frame rate
constexpr std::size_t kRepeatLimit = 8; // the same word this often in a row stops decoding

// Held while the hook is replaced and also while it runs, so a hook must not call set_log_hook
// itself.
std::mutex hook_mu;
std::function<void(std::string_view)>& hook() {
  static std::function<void(std::string_view)> h;
  return h;
}

// Formats into a fixed buffer, so a message longer than 1023 bytes is cut. With no hook installed
// the line is dropped.
void forward_log(void*, err_lvl_t, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard lock(hook_mu);
  if (hook()) hook()(line);
}

// Called both on load and when a hook is set, whichever comes first; the once_flag makes the later
// calls do nothing.
void route_engine_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_logfp(nullptr);  // the settings dump goes straight to the log stream
    err_set_callback(&forward_log, nullptr);
  });
}

// The word a vocabulary piece stands for: the word-start mark "▁" removed and
// lower-cased; none unless it starts a word and is made of letters a to z only.
std::optional<std::string> vocabulary_word(std::string_view piece) {
  constexpr std::string_view mark = "\u2581";
  if (!piece.starts_with(mark)) return std::nullopt;  // a piece inside a word
  piece.remove_prefix(mark.size());
  if (piece.empty()) return std::nullopt;
  std::string word;
  // Goes byte by byte, so an apostrophe, a digit or a byte of a non-ASCII letter rejects the whole
  // piece: "▁Open" gives "open", "▁don't" gives nothing. Letters alone also mean that a word can
  // go into the grammar text without quoting.
  for (char c : piece) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower < 'a' || lower > 'z') return std::nullopt;
    word += lower;
  }
  return word;
}

// A decoded segment's word without its pronunciation number ("read(2)").
std::string plain_word(std::string_view w) {
  if (auto p = w.find('('); p != std::string_view::npos) w = w.substr(0, p);
  return std::string(w);
}

// Silence and noise entries such as "<sil>" or "[NOISE]" are no spoken words, and neither is the
// empty text left of a grammar node.
bool is_filler(std::string_view w) {
  return w.empty() || w.front() == '<' || w.front() == '[';
}

std::string cpu_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) break;
    auto name = line.substr(colon + 1);
    // If only blanks follow the colon, the search returns npos and the erase empties the name,
    // which device() treats as unknown.
    name.erase(0, name.find_first_not_of(" \t"));
    return name;
  }
  return {};
}

}  // namespace

struct Model::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  // Either pointer may still be null here, because make_decoder can fail after creating only the
  // settings.
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

void set_log_hook(std::function<void(std::string_view)> h) {
  route_engine_log();
  std::lock_guard lock(hook_mu);
  hook() = std::move(h);
}

// While load is still running grammar_ is empty, so the first decoder comes out without a grammar
// and load installs it afterwards. Decoders made later get it here. On an early return the
// unique_ptr frees whatever was already created.
base::Result<std::unique_ptr<Model::Decoder>> Model::make_decoder() const {
  auto d = std::make_unique<Decoder>();
  d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", options_.acoustic_model.c_str(), "-dict",
                          options_.dictionary.c_str(), "-samprate", "16000", nullptr);
  if (!d->config) return base::fail("the recogniser's settings were refused");
  d->ps = ps_init(d->config);
  if (!d->ps)
    return base::fail("the acoustic model in {} could not be read", options_.acoustic_model.string());
  if (!grammar_.empty()) {
    if (ps_set_jsgf_string(d->ps, "vocabulary", grammar_.c_str()) < 0 ||
        ps_set_search(d->ps, "vocabulary") < 0)
      return base::fail("the model's vocabulary could not be made into a grammar");
  }
  return d;
}

base::Result<std::shared_ptr<Model>> Model::load(const std::filesystem::path& path,
                                                const LoadOptions& options) {
  route_engine_log();
  auto file = gguf::read(path);
  if (!file) return std::unexpected(file.error());
  auto arch = file->text("general.architecture");
  if (!arch) return base::fail("the file names no architecture");

  // The constructor is private, so make_shared could not reach it.
  std::shared_ptr<Model> model(new Model());
  model->architecture_ = *arch;
  model->options_ = options;
  // Needed before the vocabulary is built, since the words are looked up in this decoder's
  // dictionary.
  auto first = model->make_decoder();
  if (!first) return std::unexpected(first.error());

  // The vocabulary: the model's word pieces that are whole words the
  // pronunciation dictionary knows.
  if (const auto* tokens = file->texts("tokenizer.ggml.tokens")) {
    std::set<std::string> seen;
    for (const auto& piece : *tokens) {
      auto word = vocabulary_word(piece);
      // Pieces that differ only in case collapse into one word: after "▁Open", "▁open" is skipped.
      // The order of first appearance in the file is kept.
      if (!word || !seen.insert(*word).second) continue;
      if (ps_lookup_word((*first)->ps, word->c_str())) model->vocabulary_.push_back(*word);
    }
  }
  // Without usable words grammar_ stays empty and the load still succeeds; Session::open refuses
  // such a model. For the words open and door the last rule reads "<word> = open | door;", and the
  // star after <word> lets an utterance hold no word at all.
  if (!model->vocabulary_.empty()) {
    std::string g = "#JSGF V1.0;\ngrammar vocabulary;\npublic <utterance> = <word>*;\n<word> = ";
    for (std::size_t i = 0; i < model->vocabulary_.size(); ++i) {
      if (i) g += " | ";
      g += model->vocabulary_[i];
    }
    g += ";\n";
    model->grammar_ = std::move(g);
    if (ps_set_jsgf_string((*first)->ps, "vocabulary", model->grammar_.c_str()) < 0 ||
        ps_set_search((*first)->ps, "vocabulary") < 0)
      return base::fail("the model's vocabulary could not be made into a grammar");
  }
  model->idle_.push_back(std::move(*first));
  return model;
}

Model::~Model() = default;

Device Model::device() const {
  Device d{"CPU", std::nullopt};
  if (auto name = cpu_name(); !name.empty()) d.description = std::pair{std::string("CPU"), name};
  return d;
}

// Returns null when no decoder is idle; the caller then makes one itself.
std::unique_ptr<Model::Decoder> Model::take_decoder() {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return nullptr;
  auto d = std::move(idle_.back());
  idle_.pop_back();
  return d;
}

void Model::give_back(std::unique_ptr<Decoder> decoder) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(decoder));
}

base::Result<Session> Session::open(std::shared_ptr<Model> model, const SessionSettings& settings) {
  if (settings.gpu) return base::fail("no GPU back end is available");
  if (settings.threads < 1) return base::fail("the thread count must be at least 1");
  if (settings.max_tokens < 1) return base::fail("the generation cap must be at least 1");
  if (model->vocabulary_.empty()) return base::fail("the model holds no word the recogniser knows");
  auto decoder = model->take_decoder();
  // The lock was released when take_decoder returned, so setting up a decoder here does not hold
  // up other sessions that take or return one.
  if (!decoder) {
    auto made = model->make_decoder();
    if (!made) return std::unexpected(made.error());
    decoder = std::move(*made);
  }
  return Session(std::move(model), std::move(decoder), settings);
}

Session::Session(std::shared_ptr<Model> model, std::unique_ptr<Model::Decoder> decoder, SessionSettings s)
    : model_(std::move(model)), decoder_(std::move(decoder)), settings_(s) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() {
  // Moving a session leaves its pointers null, so the moved-from object returns nothing and a
  // decoder is not put in the list twice.
  if (model_ && decoder_) model_->give_back(std::move(decoder_));
}

std::expected<Transcript, RunError> Session::run(std::span<const float> samples,
                                                 const RunOptions& options) {
  ps_decoder_t* ps = decoder_->ps;
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float x) {
    // Clamping first keeps loud samples from overflowing 16 bits: 1.5 is treated as 1.0 and
    // becomes 32767, while -1.0 becomes -32767.
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  });
  if (ps_start_utt(ps) < 0) return std::unexpected(RunError{RunErrorKind::Failed, "the decoder could not start", {}});
  // The whole block at once: the decoder then normalises the features over the
  // whole utterance, which it hears far better than audio fed piecewise.
  if (ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
    // The utterance is closed on failure too, so that the next run of this session can start a new
    // one.
    ps_end_utt(ps);
    return std::unexpected(RunError{RunErrorKind::Failed, "the decoder refused the audio", {}});
  }
  ps_end_utt(ps);

  std::vector<Word> words;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    const char* w = ps_seg_word(seg);
    if (!w) continue;
    auto word = plain_word(w);  // grammar nodes come out as "(NULL)", i.e. empty
    if (is_filler(word)) continue;
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    // Frames last 10 ms and ef is the last frame of the word, hence the + 1 for an exclusive end:
    // frames 20 to 44 give 200 ms to 450 ms. The max keeps a negative frame from wrapping to a
    // huge unsigned time.
    words.push_back({std::move(word), static_cast<std::uint64_t>(std::max(sf, 0)) * 1000 / kFramesPerSecond,
                     static_cast<std::uint64_t>(std::max(ef + 1, 0)) * 1000 / kFramesPerSecond});
  }

  // The first reason set is the one reported, so an abort outranks repetition and repetition
  // outranks the cap. The cuts below are made whatever the reason.
  std::optional<RunErrorKind> stopped;
  if (options.abort && options.abort()) stopped = RunErrorKind::Aborted;
  for (std::size_t i = 0, run = 1; i < words.size(); ++i) {
    run = (i > 0 && words[i].text == words[i - 1].text) ? run + 1 : 1;
    if (run == kRepeatLimit) {
      // Keeps the first word of the repeated run and drops everything after it. For "stop"
      // followed by eight times "go", the limit is reached at i = 8 and the list shrinks to 8 + 1
      // - 7 = 2 words, "stop go".
      words.resize(i + 1 - (kRepeatLimit - 1));
      if (!stopped) stopped = RunErrorKind::Repeating;
      break;
    }
  }
  // Exactly max_tokens words is still a full result. Hesitations count towards the cap, because
  // they are left out only later, when the text is built.
  if (words.size() > static_cast<std::size_t>(settings_.max_tokens)) {
    words.resize(settings_.max_tokens);
    if (!stopped) stopped = RunErrorKind::Truncated;
  }

  Transcript t;
  for (const auto& w : words) {
    // Left out of the text only; the timed word list still holds them.
    if (options.style == Style::Clean && (w.text == "uh" || w.text == "um" || w.text == "er" || w.text == "ah"))
      continue;
    if (!t.text.empty()) t.text += ' ';
    t.text += w.text;
  }
  if (options.style == Style::Clean && !t.text.empty()) {
    t.text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t.text[0])));
    t.text += '.';
  }
  // Moves the list away, so it has to come after the text is built from it.
  if (options.timestamps == Timestamps::Automatic) t.words = std::move(words);

  if (stopped) {
    // Indexed by RunErrorKind, so the order must follow the enum. The slot for Failed is empty
    // because those errors return earlier with their own message.
    static constexpr const char* texts[] = {"the run was aborted", "the output reached the generation cap",
                                            "the output began repeating itself", ""};
    return std::unexpected(RunError{*stopped, texts[static_cast<int>(*stopped)], std::move(t)});
  }
  return t;
}

}  // namespace platform::speech
