/*
 * Checks how a time limit added to a starting moment becomes a deadline, or none when the sum lies
 * past the clock's last representable moment. Each case computes its deadline from a fixed moment,
 * so nothing depends on the real time or on waiting.
 */
#include "base/deadline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace wexo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Deadline, ALimitPastTheClocksEndIsNone) {
  // One start lies at the clock's very end and the other an hour after its epoch, so both a tiny
  // limit and a huge one can cross the end.
  const Clock::time_point end = Clock::time_point::max();
  const Clock::time_point boot = Clock::time_point(1h);
  using Seconds = std::chrono::duration<std::uint64_t>;
  using Millis = std::chrono::duration<std::uint64_t, std::milli>;
  // An absent deadline is nullopt, which compares unequal to every real moment. With 1500ms left,
  // one second still fits and leaves 500ms; with only 500ms left, the same second gives no
  // deadline.
  struct Case {
    const char* what;
    Deadline got, want;
  } cases[] = {
      {"a second", deadline_after(1s, boot), boot + 1s},
      {"no time at all", deadline_after(0ns, boot), boot},
      {"up to the clock's last moment", deadline_after(1ns, end - 1ns), end},
      {"one step past it", deadline_after(2ns, end - 1ns), std::nullopt},
      {"the longest limit", deadline_after(std::chrono::nanoseconds::max(), boot), std::nullopt},
      // Counts from outside, in an unsigned unit whose conversion to nanoseconds would wrap.
      {"a time-out in seconds", deadline_after(Seconds(30), boot), boot + 30s},
      {"seconds past the end", deadline_after(Seconds(std::numeric_limits<std::uint64_t>::max()), boot), std::nullopt},
      // In nanoseconds it would wrap round 2^64 to 0.29 s.
      {"seconds that would wrap to little", deadline_after(Seconds(18'446'744'074), boot), std::nullopt},
      {"whole seconds left", deadline_after(Seconds(1), end - 1500ms), end - 500ms},
      {"less than the unit left", deadline_after(Seconds(1), end - 500ms), std::nullopt},
      {"a budget in milliseconds", deadline_after(Millis(250), boot), boot + 250ms},
      {"milliseconds past the end", deadline_after(Millis(std::numeric_limits<std::uint64_t>::max()), boot),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace wexo
