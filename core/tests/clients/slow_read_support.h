// The server's side of a slow link, for the tests of long requests: a frame read a piece at a
// time with a pause after each, and how the reading went as measured, so that a test checks what
// the client did against the pauses the server really made, however loaded the machine.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/error.h"
#include "protocol/frame.h"

namespace wexo::clients::testing {

// How a slow read went, by the steady clock.
struct SlowRead {
  // The longest the reader took between taking a piece and being ready for the next: the pause
  // asked for, and whatever a loaded machine added to it.
  std::chrono::steady_clock::duration longest_pause{};
  // From the first piece taken to the last: how long the frame took to go out.
  std::chrono::steady_clock::duration took{};
  // When the last piece was taken.
  std::chrono::steady_clock::time_point last{};
};

// Reads one frame from `fd`, taking at most `piece` bytes at a time and pausing for `pause`
// after each, as a peer at the far end of a slow link takes it; with `measured`, says there how
// the reading went.
Result<protocol::Frame> read_frame_slowly(int fd, std::size_t piece, std::chrono::milliseconds pause,
                                          SlowRead* measured = nullptr);

}  // namespace wexo::clients::testing
