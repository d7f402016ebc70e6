// A value behind a mutex that remembers a holder failing while it held the lock (an exception
// leaving the holder's scope): the value may then be half-changed, so later holders are told and
// decide for themselves whether to touch it.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace wexo::clients {

template <class T, class Mutex = std::mutex>
class Poisonable {
 public:
  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mu_), exceptions_(std::uncaught_exceptions()), poisoned_(owner.poisoned_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // For waiting on a condition variable.
    std::unique_lock<Mutex>& native() { return lock_; }

   private:
    Poisonable* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Guard lock() { return Guard(*this); }

 private:
  Mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  T value_{};
};

}  // namespace wexo::clients
