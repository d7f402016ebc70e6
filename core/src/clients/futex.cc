#include "clients/futex_internal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace wexo::clients {

namespace {

std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

}  // namespace

bool futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::steady_clock::time_point> deadline, std::uint32_t bits) {
  // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures an absolute time on.
  timespec until{};
  if (deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
    if (ns <= 0) return false;
    until.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  const long r = ::syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
                           deadline ? &until : nullptr, nullptr, bits);
  return r == 0 || errno != ETIMEDOUT;
}

void futex_wake(const std::atomic<std::uint32_t>& word, int count, std::uint32_t bits) {
  ::syscall(SYS_futex, address(word), FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, bits);
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void AdaptiveMutex::lock() {
  if (try_lock()) return;
  // Several times the sections it guards; a holder that has not let go by then is doing
  // something slow (a callback, a full socket), and the contender sleeps.
  constexpr auto kPatience = std::chrono::microseconds(4);
  if (spin_until([this] { return state_.load(std::memory_order_relaxed) == kFree && try_lock(); },
                 std::chrono::steady_clock::now() + kPatience))
    return;
  // Marked contended, so that the holder's unlock wakes a sleeper.
  while (state_.exchange(kContended, std::memory_order_acquire) != kFree) futex_wait(state_, kContended, std::nullopt);
}

}  // namespace wexo::clients
