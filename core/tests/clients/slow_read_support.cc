#include "slow_read_support.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "base/posix.h"

namespace wexo::clients::testing {
namespace {

// A hang guard: a client that sends nothing more for this long has stopped inside the frame.
constexpr std::chrono::seconds kPieceGuard{10};

// Fills `out` from `fd` in reads of `piece` bytes at most, pausing after each.
Result<void> read_slowly(int fd, char* out, std::size_t len, std::size_t piece, std::chrono::milliseconds pause) {
  for (std::size_t have = 0; have < len;) {
    if (!WEXO_TRY(wait_readable(fd, std::chrono::steady_clock::now() + kPieceGuard)))
      return fail(ErrorKind::TimedOut, "the client stopped sending inside the frame");
    const ssize_t n = ::read(fd, out + have, std::min(piece, len - have));
    if (n == 0) return fail(ErrorKind::UnexpectedEof, "the client went away inside the frame");
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    have += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(pause);
  }
  return {};
}

}  // namespace

Result<protocol::Frame> read_frame_slowly(int fd, std::size_t piece, std::chrono::milliseconds pause) {
  unsigned char header[protocol::kFrameHeader];
  WEXO_TRY_VOID(read_slowly(fd, reinterpret_cast<char*>(header), sizeof header, piece, pause));
  const std::uint32_t len = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                            std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
  if (len > protocol::MAX_FRAME) return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
  protocol::Frame frame;
  frame.kind = header[4];
  frame.payload.resize(len);
  WEXO_TRY_VOID(read_slowly(fd, frame.payload.data(), len, piece, pause));
  return frame;
}

}  // namespace wexo::clients::testing
