// A moment to give up waiting at, or none.
#pragma once

#include <chrono>
#include <optional>

namespace wexo {

// None: wait without end.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The moment `limit` after `now`, or none where the clock cannot hold it: a limit that reaches
// past the clock's end (a time-out of centuries, a count given from outside) waits without end
// instead of wrapping round into the past. The limit may count in any unit, unsigned ones too
// (`std::chrono::duration<std::uint64_t>(seconds)`), which are compared in their own unit so that
// no conversion overflows.
template <class Rep, class Period>
Deadline deadline_after(std::chrono::duration<Rep, Period> limit,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
  using Clock = std::chrono::steady_clock;
  using Limit = std::chrono::duration<Rep, Period>;
  const Limit room = std::chrono::floor<Limit>(Clock::time_point::max() - now);
  if (limit > room) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace wexo
