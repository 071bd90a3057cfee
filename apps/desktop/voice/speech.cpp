/*
 * Turns samples into cleaned text with a speech model that the whole process shares. Speech::open
 * takes the model from a cache behind a mutex, or loads it there, and opens a recognition session
 * on it; transcribe then runs that session and passes the result through finish_text and clean.
 * Loading happens under the lock, recognition outside it. release empties the cache.
 */
#include "voice/speech.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/escape.h"

namespace voice::speech {
namespace {

constexpr std::size_t kShortest = 1600;  // 100 ms

bool trace_on() { return std::getenv("OMBREL_VOICE_TRACE") != nullptr; }

void trace(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The process-wide cache: at most one loaded model and the path it came from.
struct Cache {
  std::mutex mu;
  // Nothing clears this, so after such a failure each later open is refused until the process
  // ends.
  bool poisoned = false;  // a load failed by throwing while the lock was held
  std::optional<std::pair<std::filesystem::path, std::shared_ptr<platform::speech::Model>>> model;
};
Cache& cache() {
  static Cache c;
  return c;
}

// The hook is installed once but looks up the trace variable for each line. The precision argument
// is needed because a string_view need not end in a null byte.
void install_log_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::speech::set_log_hook([](std::string_view line) {
      if (trace_on()) std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
    });
  });
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : base::escape_control(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Plain spaces are enough here, as clean has already turned other ASCII whitespace into them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// 12 processors give 6, capped to 4; a single one gives 0, raised to 1; an unknown count gives 2.
// A wish can only lower this: 8 on 4 processors stays 2, and a wish of 0 becomes 1.
std::int32_t threads(std::optional<std::uint32_t> wish, std::optional<unsigned> processors) {
  const std::int64_t automatic = processors ? std::clamp<std::int64_t>(*processors / 2, 1, 4) : 2;
  const std::int64_t count = wish ? std::min<std::int64_t>(*wish, automatic) : automatic;
  return static_cast<std::int32_t>(std::max<std::int64_t>(count, 1));
}

std::int32_t threads(std::optional<std::uint32_t> wish) {
  // sysconf answers -1 when the count cannot be had, which becomes none.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return threads(wish, n > 0 ? std::optional<unsigned>(static_cast<unsigned>(n)) : std::nullopt);
}

std::expected<Speech, StartError> Speech::open(const std::filesystem::path& model_path, Mode mode,
                                               std::string_view language, std::int32_t threads) {
  using Kind = StartError::Kind;
  auto& c = cache();
  std::shared_ptr<platform::speech::Model> model;
  {
    // Held through the load, so a second open of the same path waits and then finds the cached
    // model instead of loading it again.
    std::unique_lock lock(c.mu);
    if (c.poisoned) return std::unexpected(StartError{"poisoned lock: another task failed inside", Kind::Other});
    if (c.model && c.model->first == model_path) {
      model = c.model->second;
    } else {
      // Lets go of the old model before loading, so that the cache never keeps two in memory. If
      // the load fails, the cache stays empty.
      c.model.reset();
      install_log_hook();
      try {
        auto loaded = platform::speech::Model::load(model_path);
        if (!loaded)
          return std::unexpected(StartError{
              fmt::format("The speech model could not be loaded ({}); download it again.", loaded.error()),
              Kind::NoModel});
        // Checked before caching, so a refused file is loaded afresh on the next open. Errors that
        // are returned, unlike exceptions, do not poison the cache.
        if ((*loaded)->architecture() != "cohere_v2")
          return std::unexpected(
              StartError{"That file is not Ombrel's speech model; download it again.", Kind::NoModel});
        if (trace_on()) trace(fmt::format("speech: the model is on {}", device::name(**loaded)));
        model = *loaded;
        c.model.emplace(model_path, model);
      } catch (...) {
        c.poisoned = true;
        throw;
      }
    }
  }
  platform::speech::SessionSettings settings;
  settings.threads = threads;
  settings.max_tokens = 256;
  settings.gpu = false;
  auto session = platform::speech::Session::open(model, settings);
  if (!session)
    return std::unexpected(
        StartError{fmt::format("The speech model could not start ({}).", session.error()), Kind::Other});
  platform::speech::RunOptions options;
  options.language = std::string(language);
  options.timestamps = platform::speech::Timestamps::None;
  options.style = mode == Mode::Dictation ? platform::speech::Style::Clean : platform::speech::Style::Verbatim;
  return Speech(std::move(*session), std::move(options), trace_on());
}

std::string Speech::transcribe(std::span<const float> samples, Pass pass) {
  // Declared outside the if because samples may point into it until the run is over.
  std::vector<float> padded;
  if (samples.size() < kShortest) {
    padded.assign(samples.begin(), samples.end());
    // Short input is filled up with silence: 1000 samples get 600 zeros, and empty input becomes
    // 1600 zeros.
    padded.resize(kShortest, 0.0f);
    samples = padded;
  }
  const auto began = std::chrono::steady_clock::now();
  auto run = session_.run(samples, options_);
  std::string text;
  if (run) {
    text = std::move(run->text);
  } else if (run.error().kind != platform::speech::RunErrorKind::Failed && run.error().partial) {
    text = std::move(run.error().partial->text);
  } else {
    if (trace_) trace(fmt::format("speech: the pass failed: {}", run.error().message));
    // An empty string stands for a failed pass as well as for no text; callers cannot tell them
    // apart.
    return {};
  }
  if (trace_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    trace(fmt::format("speech: {} samples in {} ms ({})", samples.size(), ms.count(), pass_name(pass)));
  }
  return finish_text(text, pass, trace_);
}

std::string finish_text(std::string_view text, Pass pass, bool trace_on) {
  auto cleaned = clean(text);
  // Only a Line pass is filtered: a lone "..." becomes empty there, but stays in Partial and Final
  // passes.
  if (pass == Pass::Line && !has_letter_or_digit(cleaned)) {
    if (trace_on) trace(fmt::format("speech: dropped as noise {}", quoted_text(cleaned)));
    return {};
  }
  return cleaned;
}

void release() {
  auto& c = cache();
  std::optional<std::pair<std::filesystem::path, std::shared_ptr<platform::speech::Model>>> taken;
  {
    std::lock_guard lock(c.mu);
    taken = std::move(c.model);
    // Needed after the move: a moved-from optional still holds a value, so cached would go on
    // answering true.
    c.model.reset();
  }
  // The model is freed here, outside the lock, unless a session still holds it.
}

namespace loaded {
bool cached() {
  // Waits while open is loading a model, since that holds the same lock.
  std::lock_guard lock(cache().mu);
  return cache().model.has_value();
}
}  // namespace loaded

// For example, "It is fine. It is  fine. It is" gives "It is fine.": the double space collapses,
// the repeat is dropped, and so is the fragment that starts like the last sentence.
std::string clean(std::string_view text) {
  // 1. Words joined by single spaces.
  std::string joined;
  {
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size()) {
      while (i < text.size() && space(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !space(text[i])) ++i;
      if (i > start) {
        if (!joined.empty()) joined += ' ';
        joined.append(text.substr(start, i - start));
      }
    }
  }
  // 2. Sentences, a repeat back to back kept once.
  std::vector<std::string_view> kept;
  // The pieces in kept are views into joined, which must not change from here on.
  std::string_view all = joined;
  std::size_t from = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    // A mark ends a sentence only before a space or at the end, so "3.5" stays whole and only the
    // last dot of "..." counts.
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == all.size() || all[i + 1] == ' ')) {
      auto sentence = trim(all.substr(from, i + 1 - from));
      // The comparison is exact and looks one sentence back: "Yes. No. Yes." stays as it is, and
      // "Yes. yes." keeps both.
      if (!sentence.empty() && (kept.empty() || kept.back() != sentence)) kept.push_back(sentence);
      from = i + 1;
    }
  }
  // 3. The rest, unless it repeats the start of the last sentence.
  auto rest = trim(all.substr(std::min(from, all.size())));
  // A rest that goes beyond or differs from the last sentence is kept.
  if (!rest.empty() && (kept.empty() || !kept.back().starts_with(rest))) kept.push_back(rest);
  // 4. Joined with single spaces.
  std::string out;
  for (auto piece : kept) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

bool has_letter_or_digit(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p, left, &cp);
    // A byte that is not valid UTF-8 is stepped over singly, so the loop always advances and finds
    // the next whole character.
    if (n <= 0) {
      ++p;
      --left;
      continue;
    }
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
        return true;
      default:
        break;
    }
    p += n;
    left -= n;
  }
  return false;
}

}  // namespace voice::speech

namespace voice::device {

std::string name(const platform::speech::Model& model) {
  const auto d = model.device();
  if (d.description) return fmt::format("{}, {}", d.description->first, d.description->second);
  return d.backend;
}

}  // namespace voice::device
