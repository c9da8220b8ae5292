// A mutex around a value that remembers whether a holder panicked (unwound)
// while holding it. Callers decide what a poisoned lock means to them.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

#include "panic_report/panic.h"

namespace zv::executor {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) = default;
    ~Guard() {
      // Unwinding past a held lock poisons it.
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    bool poisoned() const { return owner_->poisoned_; }
    // For waiting on a condition variable.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Waits for the lock; the guard tells whether it is poisoned.
  Guard lock_ignoring_poison() { return Guard(this, std::unique_lock(mutex_)); }

  // Waits for the lock; a poisoned lock is a panic of the caller.
  Guard lock(std::source_location where = std::source_location::current()) {
    Guard guard(this, std::unique_lock(mutex_));
    if (guard.poisoned()) {
      guard.lock_.unlock();
      panic("lock poisoned by a panicked holder", where);
    }
    return guard;
  }

  // Only when the lock is free and not poisoned.
  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return std::nullopt;
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace zv::executor
