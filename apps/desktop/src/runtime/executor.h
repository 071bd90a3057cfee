#pragma once
// The page-command dispatcher's executor over the run-time: async commands
// become tasks of its task pool.
#include "dispatch/dispatcher.h"
#include "runtime/runtime.h"

namespace runtime {

class CommandExecutor final : public desktop_main::Executor {
 public:
  explicit CommandExecutor(Runtime& runtime) : runtime_(runtime) {}
  void spawn(std::move_only_function<void()> task) override { runtime_.spawn(std::move(task)); }

 private:
  Runtime& runtime_;
};

}  // namespace runtime
