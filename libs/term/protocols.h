#pragma once
// The side-protocol filter of a pane's output: desktop notifications
// (OSC 9, 777, 99), progress (OSC 9;4) and inline-image sequences are taken
// out of the stream; everything else goes to the engine unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "term/images.h"

namespace vsl_term::protocols {

struct Notice {
  std::string id, title, body;
  std::string sound = "info";
  std::string icon;
  std::string occasion = "always";
  std::optional<std::uint32_t> expire_ms;
  bool report = false;
  bool focus = true;
  bool close_event = false;
  std::uint8_t urgency = 1;
  bool operator==(const Notice&) const = default;
};

namespace ev {
struct NoticeClose { std::string id; bool operator==(const NoticeClose&) const = default; };
struct NoticeAlive { std::string id; bool operator==(const NoticeAlive&) const = default; };
struct Reply { std::string text; bool operator==(const Reply&) const = default; };
struct Progress {
  std::uint8_t state = 0, percent = 0;
  bool operator==(const Progress&) const = default;
};
// Inline-image sequences: the OSC 1337 payload as it came, an announced
// path, and a whole graphics command (chunked transmissions joined).
struct InlineFile { std::string payload; bool operator==(const InlineFile&) const = default; };
struct ImagePath { std::string path; bool operator==(const ImagePath&) const = default; };
struct Kitty { images::Kitty command; bool operator==(const Kitty&) const = default; };
}  // namespace ev

using ProtoEvent = std::variant<Notice, ev::NoticeClose, ev::NoticeAlive, ev::Reply, ev::Progress,
                                ev::InlineFile, ev::ImagePath, ev::Kitty>;

// Where the filter delivers: plain text for the engine, in order, and each
// recognised sequence at its place in the stream.
class ProtoSink {
 public:
  virtual ~ProtoSink() = default;
  virtual void text(std::string_view bytes) = 0;
  virtual void event(ProtoEvent event) = 0;
};

class Protocols {
 public:
  void feed(std::string_view bytes, ProtoSink& sink);

  // An unfinished sequence of ours is held back up to this many bytes.
  static constexpr std::size_t kMaxHeld = 16'781'312;
  // Unfinished OSC 99 notifications kept at most; the oldest goes first.
  static constexpr std::size_t kMaxOpenNotices = 64;
  // Longest title or body gathered for one unfinished OSC 99 notification.
  static constexpr std::size_t kMaxNoticeText = 65'536;

 private:
  struct Osc99Buf {
    std::string title, body;
    std::string sound = "system";
    std::string icon;
    std::string occasion = "always";
    std::int32_t expire_ms = -1;
    bool report = false, focus = true, close_event = false;
    std::uint8_t urgency = 1;
  };
  void handle(std::string_view payload, bool graphics, ProtoSink& sink);
  void osc99(std::string_view rest, ProtoSink& sink);
  // Holds back `text` from `esc` on, or starts skipping it when too long.
  void hold(std::string_view text, std::size_t esc, std::size_t scanned, bool joined);

  // An unfinished sequence from its ESC on; new reads are appended to it,
  // so a long one is copied and scanned once, not once per read.
  std::string held_;
  // How far into `held_` its end has been looked for already.
  std::size_t held_scanned_ = 0;
  std::vector<std::pair<std::string, Osc99Buf>> open_;
  images::KittyReader graphics_;  // chunked transmissions span sequences and reads
  bool skipping_ = false;
};


// ESC "]99;i={id or 0}:p=alive;{ids joined by ,}" ESC "\".
std::string alive_reply(std::string_view id, const std::vector<std::string>& shown);

}  // namespace vsl_term::protocols
