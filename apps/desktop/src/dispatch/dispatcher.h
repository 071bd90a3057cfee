#pragma once
// The page-command dispatcher: finds a call's command in the table and runs
// its wrapper, inside the dispatch call for a sync command or as a task of the
// async run-time for an async one. Every call it takes is answered exactly
// once; a name it does not know, or a command whose body is not bound, is
// handed back unanswered (the framework answers "Command {} not found").
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "dispatch/call.h"
#include "dispatch/commands.h"
#include "dispatch/wrapper.h"

namespace desktop_main {

// Where async commands run. Spawning never blocks the caller; a task that is
// dropped unrun still answers its call (its Reply does).
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void spawn(std::move_only_function<void()> task) = 0;
};

using Runner = void (*)(Reply);

// The bodies of the table's commands, bound by name; the binding checks at
// compile time that the body's parameters are the command's arguments.
class Bodies {
 public:
  template <Name N, auto Body>
  void bind() {
    constexpr std::size_t id = index_of(N.view());
    runners_[id] = &command_wrapper<id, Body>;
  }
  Runner runner(std::size_t id) const { return runners_[id]; }

 private:
  std::array<Runner, kCommands.size()> runners_{};
};

class Dispatcher {
 public:
  Dispatcher(const Bodies& bodies, Executor& runtime) : bodies_(bodies), runtime_(runtime) {}

  // True when `name` is a command with a body: `make()` then makes the call
  // record and the call is answered (now, or later for an async command).
  // False leaves the call untouched; no call record is made for it, and the
  // name is matched without allocating.
  template <class Make>
  bool invoke(std::string_view name, Make&& make) const {
    auto id = find(name);
    if (!id) return false;
    Runner run = bodies_.runner(*id);
    if (!run) return false;
    start(*id, run, std::forward<Make>(make)());
    return true;
  }

  bool invoke(std::unique_ptr<Call> call) const {
    std::string_view name = call->command();
    return invoke(name, [&] { return std::move(call); });
  }

 private:
  void start(std::size_t id, Runner run, std::unique_ptr<Call> call) const;

  Bodies bodies_;
  Executor& runtime_;
};

}  // namespace desktop_main
