// A port: the one set of functions a higher module fills in at set-up, read
// by the record's callers below it. Reads copy the set, so a call never holds
// the lock while it runs.
#pragma once

#include <mutex>
#include <utility>

namespace app {

template <class Functions>
class Port {
 public:
  Functions get() const {
    std::lock_guard lock(mu_);
    return functions_;
  }
  void set(Functions f) {
    std::lock_guard lock(mu_);
    functions_ = std::move(f);
  }

 private:
  mutable std::mutex mu_;
  Functions functions_{};
};

}  // namespace app
