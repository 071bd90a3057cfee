#pragma once
// Where the app's work off the main thread runs: the async run-time's task
// pool, and its blocking pool for work that waits (fetches, helper requests).
#include <functional>

namespace app {

using Job = std::move_only_function<void()>;

class Tasks {
 public:
  virtual ~Tasks() = default;
  virtual void task(Job job) = 0;
  virtual void blocking(Job job) = 0;
};

}  // namespace app
