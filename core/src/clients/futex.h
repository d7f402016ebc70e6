// Sleeping on a 32-bit word until another thread changes it and wakes the sleepers: the kernel's
// futex, without the mutex and condition variable that a one-shot hand-over does not need.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace wexo::clients {

// Sleeps while `word` holds `expected`, until woken or until `deadline` (none: no limit) has
// passed. Returns false only when the deadline has passed; a true return may be spurious, so the
// caller looks at the word again.
bool futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::steady_clock::time_point> deadline);

// Wakes up to `count` threads asleep on `word`. The word may already be gone (its owner saw the
// change and returned): waking an address nobody sleeps on does nothing, and a sleeper woken
// there by mistake looks at its own word and sleeps again.
void futex_wake(const std::atomic<std::uint32_t>& word, int count);

// Gives the processor to another thread that is ready to run, if there is one.
void yield();

// A lock for short sections. A contender first gives its processor to whoever is ready to run,
// for a little while, and only then sleeps in the kernel: falling asleep and being woken costs
// far more than the sections it guards (a table entry, a small frame's send), while a holder
// that takes long (a large frame into a full socket) costs the contenders no processor time.
class AdaptiveMutex {
 public:
  void lock();
  bool try_lock() {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) futex_wake(state_, 1);
  }

 private:
  static constexpr std::uint32_t kFree = 0, kHeld = 1, kContended = 2;  // contended: someone sleeps
  std::atomic<std::uint32_t> state_{kFree};
};

// Spins by yielding the processor until `ready` is true or `until` has passed; true when ready.
template <class Ready>
bool yield_until(Ready ready, std::chrono::steady_clock::time_point until) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    yield();
  }
  return true;
}

}  // namespace wexo::clients
