#pragma once
// A protocol session: turns commands into card operations on a back end and
// reports what happened through an event sink.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "note/note.h"
#include "protocol/command.h"
#include "protocol/event.h"
#include "protocol/tracker.h"

namespace toast::protocol {

// What a session needs of the cards on screen.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void post(note::Note note) = 0;
  virtual void close(const std::string& id) = 0;
  virtual void dismiss_all() = 0;
  virtual void set_options(const note::Options& options) = 0;
  virtual note::Options options() = 0;
  virtual void configure(const config::Config& config) = 0;
  // Why no card can be shown at all (the "not shown: …" message), if so.
  virtual std::optional<std::string> why_not_shown() { return std::nullopt; }
};

struct Failure {
  std::string message;
  std::optional<std::string> id;
};
// Success carries the quit flag.
using Outcome = std::expected<bool, Failure>;

class Session {
 public:
  Session(config::Config config, Sink sink, Backend& backend);

  static Event ready();
  Outcome run(Command command);
  std::vector<std::string> ids() const;

 private:
  Outcome post(PostCmd cmd);
  void emit(Event event) const { (*sink_)(std::move(event)); }

  config::Config config_;
  Sink sink_;
  Backend& backend_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  std::uint64_t last_serial_ = 0;
  std::uint64_t last_auto_id_ = 0;
};

// One line of input, bounded.
struct ReadLine {
  enum class Kind { Line, TooLong, End, Error };
  Kind kind = Kind::End;
  std::string bytes;  // the line, or the first `limit` bytes of a too-long one
  int error = 0;      // errno of a read error
};

// A buffered reader over a file descriptor.
class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // The buffered bytes, reading more when none are left; empty at the end of
  // input. A read error other than EINTR is returned as its errno.
  std::expected<std::string_view, int> fill();
  void consume(std::size_t n) { at_ += n; }

 private:
  int fd_;
  std::vector<char> buf_ = std::vector<char>(65536);
  std::size_t at_ = 0, end_ = 0;
};

ReadLine read_line(FdReader& reader, std::size_t limit);

inline constexpr std::size_t kLineLimit = 262144;
inline constexpr const char* kVersion = "0.7.0";

}  // namespace toast::protocol
