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
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket,
                                                               const std::vector<std::string>& args,
                                                               OnOther on_other, bool& first);
  ~SingleInstance() override;
  std::string name() const override { return "single-instance"; }
  void setup(App& app) override;

  // While the app hands over to a new program of its own (an update), that
  // one must become the instance before it can show that it runs: this one
  // lets go of the lock, and takes it and the socket back when the new one
  // did not come up. Later starts reach whichever instance holds the socket.
  void let_go();
  base::Status take_back();

  struct Listener;

 private:
  SingleInstance() = default;
  std::shared_ptr<Listener> listener_;
};

// A folder this user owns, not a link, that nobody else may read, write or enter.
base::Status check_private_folder(const std::filesystem::path& folder);

}  // namespace framework::plugins
