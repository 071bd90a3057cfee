/*
 * Pairs a value with the mutex that guards it: callers reach the value through a Guard, which
 * holds the lock for as long as it lives.
 */
#pragma once
// A value behind its own mutex.
#include <mutex>

namespace tessin::platform_impl::platform {

template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... a) : value_(std::forward<A>(a)...) {}
  class Guard {
   public:
    explicit Guard(Locked& l) : lock_(l.mutex_), value_(l.value_) {}
    T* operator->() { return &value_; }
    T& operator*() { return value_; }
    // Ends the exclusive access early; the guard must not be used to reach the value afterwards.
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace tessin::platform_impl::platform
