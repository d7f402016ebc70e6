// The server's side of a slow link, for the tests of long requests: a frame read a piece at a
// time with a pause after each piece.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/error.h"
#include "protocol/frame.h"

namespace wexo::clients::testing {

// Reads one frame from `fd`, taking at most `piece` bytes at a time and pausing for `pause`
// after each, as a peer at the far end of a slow link takes it.
Result<protocol::Frame> read_frame_slowly(int fd, std::size_t piece, std::chrono::milliseconds pause);

}  // namespace wexo::clients::testing
