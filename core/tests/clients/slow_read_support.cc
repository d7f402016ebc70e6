#include "slow_read_support.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "base/posix.h"
#include "clocks.h"

namespace wexo::clients::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A hang guard: a client that sends nothing more for this long has stopped inside the frame. A
// client encodes a request whole before it writes any of it, which for megabytes under the
// sanitizers on a loaded machine takes seconds.
constexpr auto kPieceGuard = hang_guard(std::chrono::seconds{30});

// What the reading has measured so far: when it took its first and its last piece, and the
// longest it took from taking a piece to being ready for the next.
struct Pacing {
  std::optional<Clock::time_point> first, last;
  Clock::duration longest_pause{};
};

// Fills `out` from `fd` in reads of `piece` bytes at most, pausing after each.
Result<void> read_slowly(int fd, char* out, std::size_t len, std::size_t piece, std::chrono::milliseconds pause,
                         Pacing& pacing) {
  for (std::size_t have = 0; have < len;) {
    if (pacing.last) pacing.longest_pause = std::max(pacing.longest_pause, Clock::now() - *pacing.last);
    if (!WEXO_TRY(wait_readable(fd, Clock::now() + kPieceGuard)))
      return fail(ErrorKind::TimedOut, "the client stopped sending inside the frame");
    const ssize_t n = ::read(fd, out + have, std::min(piece, len - have));
    if (n == 0) return fail(ErrorKind::UnexpectedEof, "the client went away inside the frame");
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    const Clock::time_point taken = Clock::now();
    if (!pacing.first) pacing.first = taken;
    pacing.last = taken;
    have += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(pause);
  }
  return {};
}

// One frame, read as `read_slowly` reads.
Result<protocol::Frame> read_paced_frame(int fd, std::size_t piece, std::chrono::milliseconds pause, Pacing& pacing) {
  unsigned char header[protocol::kFrameHeader];
  WEXO_TRY_VOID(read_slowly(fd, reinterpret_cast<char*>(header), sizeof header, piece, pause, pacing));
  const std::uint32_t len = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                            std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
  if (len > protocol::MAX_FRAME) return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
  protocol::Frame frame;
  frame.kind = header[4];
  frame.payload.resize(len);
  WEXO_TRY_VOID(read_slowly(fd, frame.payload.data(), len, piece, pause, pacing));
  return frame;
}

}  // namespace

Result<protocol::Frame> read_frame_slowly(int fd, std::size_t piece, std::chrono::milliseconds pause,
                                          SlowRead* measured) {
  Pacing pacing;
  auto frame = read_paced_frame(fd, piece, pause, pacing);
  if (measured && pacing.first) *measured = {pacing.longest_pause, *pacing.last - *pacing.first, *pacing.last};
  return frame;
}

}  // namespace wexo::clients::testing
