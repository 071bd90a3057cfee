#pragma once
// Single instance over a Unix socket. The first process of the app holds a
// lock file beside the socket for its whole life and listens on the socket;
// a later one finds the lock taken, hands the running one its arguments and
// working folder, waits for the running one's word that it took them, and
// ends. The socket lives in a folder only this user may enter, and the
// listener takes messages only from peers of this user (SO_PEERCRED); it
// serves every peer at once, so one that connects and then stalls keeps
// nobody else out.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace framework::plugins {

class SingleInstance : public Plugin {
 public:
  using OnOther = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // The socket's place: `<identifier>.instance` in $XDG_RUNTIME_DIR when that
  // is a folder of this user's that nobody else may enter, else in the folder
  // /tmp/<identifier>-<uid>, made for the purpose and checked the same way.
  static base::Result<std::filesystem::path> default_socket(const std::string& identifier);

  // Becomes the app's one instance (true) or hands `args` to the running one
  // (false). The socket's folder must be private to this user. `on_other`
  // runs on the event-loop thread for each later start, once the app is built.
  // A failure with `first` false means another instance runs but did not
  // take the arguments (it did not answer, or all its places were taken).
  // `handed`: a descriptor of the lock file that the instance before this
  // one handed on (see `hand_on`); this start is then the instance.
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket,
                                                               const std::vector<std::string>& args,
                                                               OnOther on_other, bool& first,
                                                               int handed = -1);
  ~SingleInstance() override;
  std::string name() const override { return "single-instance"; }
  void setup(App& app) override;

  // While the app hands over to a new program of its own (an update), that
  // one must become the instance before it can show that it runs, and the
  // instance is never free meanwhile for another start to take: `hand_on`
  // gives the descriptor of the lock, still held, for the new program to
  // inherit, and keeps the starts that reach this one from then on. Once the
  // new one listens, `pass_on` hands them to it; when it did not come up,
  // `take_back` makes this one the instance again and answers them here.
  // `started_by` tells whether a kept start came from process `pid` (a new
  // program from before handed locks hands its own start over).
  int hand_on();
  void pass_on();
  base::Status take_back();
  bool started_by(int pid) const;

  struct Listener;

 private:
  SingleInstance() = default;
  std::shared_ptr<Listener> listener_;
};

// A folder this user owns, not a link, that nobody else may read, write or enter.
base::Status check_private_folder(const std::filesystem::path& folder);

}  // namespace framework::plugins
