// Sleeping on a 32-bit word until another thread changes it and wakes the sleepers: the kernel's
// futex, without the mutex and condition variable that a one-shot hand-over does not need.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace wexo::clients {

// Sleepers on one word may name the wake-ups that concern them by bits: a wake-up reaches a
// sleeper when they share a bit. So one word (and one system call) serves many sleepers that are
// woken apart or together.
inline constexpr std::uint32_t kAnyWaker = 0xffff'ffff;

// Sleeps while `word` holds `expected`, until a wake-up that names one of `bits` or until
// `deadline` (none: no limit) has passed. Returns false only when the deadline has passed; a true
// return may be spurious, so the caller looks at the word again.
bool futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::steady_clock::time_point> deadline, std::uint32_t bits = kAnyWaker);

// Wakes up to `count` threads asleep on `word` under any of `bits`. The word may already be gone
// (its owner saw the change and returned): waking an address nobody sleeps on does nothing, and a
// sleeper woken there by mistake looks at its own word and sleeps again.
void futex_wake(const std::atomic<std::uint32_t>& word, int count, std::uint32_t bits = kAnyWaker);

// Tells the processor that this thread is spinning (a hint that frees its sibling's share of a
// core), without giving the processor up: on a busy machine a yield can hand it to another
// program for a whole time slice.
void relax();

// A lock for short sections. A contender first spins for a little while, and only then sleeps
// in the kernel: falling asleep and being woken costs far more than the sections it guards (a
// table entry, a queue's push), while a holder that takes long costs the contenders little
// processor time.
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

// Spins until `ready` is true or `until` has passed; true when ready.
template <class Ready>
bool spin_until(Ready ready, std::chrono::steady_clock::time_point until) {
  for (unsigned n = 1;; ++n) {
    if (ready()) return true;
    // The clock costs more than a look at a word: read it now and then.
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
    relax();
  }
}

}  // namespace wexo::clients
