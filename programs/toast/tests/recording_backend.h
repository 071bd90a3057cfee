#pragma once
// A card back end without a screen, for the tests of the program's run modes
// (the test build of tostary, tostary-recording, uses it): it keeps the stack
// as the engine does and records every operation as a JSON line in the file
// named by TOSTARY_RECORD. Lines on the descriptor named by
// TOSTARY_RECORD_CONTROL_FD stand in for the person: "click ID",
// "close-box ID", "action ID INDEX", "expire ID".
// TOSTARY_RECORD_DROP=1 makes it let go of every note as it is posted.
// A callback runs on a short-lived thread of its own, as the engine runs it,
// after the card itself was let go; that thread holds the card's last
// reference, and once it has dropped it (and so the card's end has been
// reported) it records {"op":"let-go","id":ID}.
#include <fstream>
#include <mutex>
#include <string>

#include "config/config.h"
#include "note/stack.h"
#include "protocol/session.h"

namespace tostary {

class Recording final : public toast::protocol::Backend {
 public:
  Recording();  // reads its settings from the environment
  void post(toast::note::Note note) override;
  void close(const std::string& id) override;
  void dismiss_all() override;
  void set_options(const toast::note::Options& options) override;
  toast::note::Options options() override;
  void configure(const toast::config::Config& config) override;

  // One control line; false when it is not understood.
  bool control(const std::string& line);

 private:
  void record(const std::string& line);
  void run_callback(toast::note::Callback cb, const std::string& id);

  std::mutex mu_;
  toast::note::Stack stack_;
  toast::note::Options options_;
  toast::config::Config config_ = toast::config::Config{}.normalized();
  bool drop_ = false;
  std::mutex file_mu_;
  std::ofstream file_;
};

}  // namespace tostary
