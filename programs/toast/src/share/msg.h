#pragma once
// The frames tostary processes of one user exchange when they share one
// screen corner: a 32-bit little-endian length, then a kind byte and a body.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"

namespace toast::share {

// The version of this format: in every Hello and in the share folder's name,
// so a process speaking another version never meets this one. Version 3 added
// the proof in Hello and Welcome and the pushed flag in Gone.
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint32_t kFrameLimit = 0x4000000;  // 64 MiB of payload

struct PostMsg {
  std::uint64_t serial = 0;
  std::string id, title, body;
  std::uint8_t kind = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;
  bool sticky = false;
  std::uint64_t ms_left = 0;
  bool confetti = false, clickable = false;
  std::vector<std::pair<std::string, bool>> actions;  // label, whether presses are reported
  struct Thumb {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    bool operator==(const Thumb&) const = default;
  };
  std::optional<Thumb> thumbnail;
  bool operator==(const PostMsg&) const = default;
};

struct Hello {
  std::uint32_t version = kVersion;
  std::string token;
  std::uint32_t pid = 0;
  config::Config look;
  bool operator==(const Hello&) const = default;
};
struct Post {
  PostMsg post;
  bool operator==(const Post&) const = default;
};
struct Close {
  std::string id;
  bool operator==(const Close&) const = default;
};
struct DismissAll {
  bool operator==(const DismissAll&) const = default;
};
struct Configure {
  config::Config look;
  bool operator==(const Configure&) const = default;
};
// The host's answer to a Hello; `proof` shows that the host knows the token
// too (see share/proof.h), so a process squatting on a stale port gets no cards.
struct Welcome {
  std::string proof;
  bool operator==(const Welcome&) const = default;
};
struct Action {
  std::uint64_t serial = 0;
  std::uint8_t index = 0;
  bool operator==(const Action&) const = default;
};
struct Click {
  std::uint64_t serial = 0;
  bool operator==(const Click&) const = default;
};
struct Dismiss {
  std::uint64_t serial = 0;
  bool operator==(const Dismiss&) const = default;
};
// A card that left without an event; `pushed` when a newer card pushed it out.
struct Gone {
  std::uint64_t serial = 0;
  bool pushed = false;
  bool operator==(const Gone&) const = default;
};

using Msg =
    std::variant<Hello, Post, Close, DismissAll, Configure, Welcome, Action, Click, Dismiss, Gone>;

// The whole frame of one message: length word and payload.
std::vector<std::uint8_t> frame(const Msg& msg);
// One payload, or nothing when it is invalid.
std::optional<Msg> parse(std::span<const std::uint8_t> payload);
using Deadline = std::chrono::steady_clock::time_point;
// Reads one frame from a descriptor: the message, or the error text
// ("frame too big", "bad message", "timed out", or the system's read error).
// `limit` bounds the payload and `by` the time until the whole frame is in (a
// host reads a stranger's first frame with both).
std::expected<Msg, std::string> read_msg(int fd, std::uint32_t limit = kFrameLimit,
                                         std::optional<Deadline> by = std::nullopt);
// Writes one frame in one write-all.
std::expected<void, std::string> send(int fd, const Msg& msg);

}  // namespace toast::share
