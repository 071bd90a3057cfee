#pragma once
// One speech-model download into its partial file: resumes the bytes already
// there when the server honours the range, hashes everything with SHA-256,
// and succeeds only on the exact size and digest. The transfer goes through
// the app's HTTP client.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "base/result.h"
#include "voice/model.h"

namespace voice::model {

inline constexpr std::chrono::milliseconds kDefaultStall{60'000};

struct Client {
  std::string user_agent;
  std::string ca_file;  // trusted in place of the system's store when set
  // A transfer that brings no byte for this long, its connection and the
  // answer's head included, is given up.
  std::chrono::milliseconds stall{kDefaultStall};
};

// A client sending `user_agent`, checking certificates against the system's
// store (or `ca_file`), with no time-out for the whole transfer and the stall
// bound of OMBREL_VOICE_STALL_S (whole seconds, above 0), else the default.
base::Result<Client> client(std::string user_agent, std::string ca_file = {});

// The download stopped; the partial file is left as it is.
struct Stopped {
  std::string text;
  bool operator==(const Stopped&) const = default;
};
// The bytes were unusable and the partial file is gone; `retry` says whether
// a second attempt from zero may help.
struct Discarded {
  std::string detail;
  bool retry = false;
  bool operator==(const Discarded&) const = default;
};
using FetchError = std::variant<Stopped, Discarded>;

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr const char* kCancelled = "the download was cancelled";

std::expected<void, FetchError> fetch(const Client& client, const voice::Model& model, const std::string& url,
                                      const std::filesystem::path& part, const std::atomic<bool>& cancel,
                                      const Progress& progress);

}  // namespace voice::model
