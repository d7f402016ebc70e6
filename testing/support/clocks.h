// How tests use clocks. A clock in a test decides only a hang: its guard has room for the
// sanitized build on two busy cores (`hang_guard`). What a test says about cost it measures as
// work, or as a ratio of processor time to a reference run in the same test (`cpu_used`), which
// a loaded machine does not stretch as it stretches the time on the clock.
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

namespace wexo {

// Whether the test runs under AddressSanitizer (the sanitized build: clang's, unoptimised, with
// the fuzzers' coverage instrumentation).
inline constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// How many times slower the sanitized build does the memory-heavy work of a test: decoding a
// reply up to the 256 MiB bound took 6 s of processor time in the plain build and 32 to 38 s in
// the sanitized one. Some work is slower still there: compiling a rules file of 16 MiB took 0.4
// to 0.8 s and 14 to 24 s.
inline constexpr int kSanitizedSlowdown = 6;

// A hang guard of `plain` in the plain build, and kSanitizedSlowdown times that in the sanitized
// one. `plain` is at least ten times what the guarded work takes on an idle machine in the plain
// build, and ten times a sixth of what it takes in the sanitized one: room for two busy cores.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> hang_guard(std::chrono::duration<Rep, Period> plain) {
  return kSanitizedBuild ? plain * kSanitizedSlowdown : plain;
}

// The processor time this process has used so far, in all its threads.
inline std::chrono::duration<double> cpu_used() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Whether a piece of work cost at most `times` what a reference did, both by `cpu_used` in the
// same run; says both on standard error when not (for work in a child that answers only yes or
// no).
inline bool costs_at_most(std::chrono::duration<double> work, double times, std::chrono::duration<double> reference) {
  if (work <= times * reference) return true;
  std::fprintf(stderr, "the work took %.3f s of processor time, more than %g times the reference's %.3f s\n",
               work.count(), times, reference.count());
  return false;
}

// Whether `work(n)` succeeds and costs about linearly in `n`, however fast the machine: run at a
// quarter of `n` and then at `n`, the second costs at most eight times the first (four times
// when linear, sixteen when it grows with the square).
inline bool costs_linearly(const std::function<bool(std::size_t)>& work, std::size_t n) {
  const auto start = cpu_used();
  if (!work(n / 4)) return false;
  const auto quarter = cpu_used();
  if (!work(n)) return false;
  return costs_at_most(cpu_used() - quarter, 8, quarter - start);
}

}  // namespace wexo
