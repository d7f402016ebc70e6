// Frames: every byte exchanged with a server travels as a 4-byte little-endian payload length,
// a 1-byte kind and the payload. The kind means something only within the protocol and
// direction of the connection; this layer never interprets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "records/shell_spec.h"
#include "records/winsize.h"

namespace wexo::protocol {

// Largest payload either side accepts (64 MiB); one byte more is refused by reader and writer.
inline constexpr std::uint32_t MAX_FRAME = 64u * 1024u * 1024u;
inline constexpr std::size_t kFrameHeader = 5;
// The most memory that the JSON of one message may take once decoded, counted as its records,
// texts and lists are built (json::Reader::charge). Four times the largest frame: plain records
// and texts take one to four times their JSON, so any frame of them fits, while the shapes that
// cost a hundred times their bytes (`{}` for a whole record, `""` for a string) are refused after
// costing this much, not gigabytes.
inline constexpr std::size_t kMaxDecoded = std::size_t{4} * MAX_FRAME;

struct Frame {
  std::uint8_t kind = 0;
  std::string payload;  // raw bytes
  bool operator==(const Frame&) const = default;
};

// Reads exactly one frame from a stream socket (or any readable descriptor). There is no
// read-ahead: after a route acknowledgement the same descriptor carries the channel's frames,
// so nothing past this frame may be consumed. Interrupted reads are retried; a peer that closes
// anywhere inside a frame (or before it) gives UnexpectedEof "failed to fill whole buffer". A
// length over MAX_FRAME fails with InvalidData as soon as the four length bytes are in, without
// waiting for the kind and before any payload byte.
Result<Frame> read_frame(int fd);
// The same, reusing `frame`'s payload buffer (a reader loop then allocates only when a frame is
// larger than every one before it). On failure the frame's contents are unspecified.
Result<void> read_frame_into(int fd, Frame& frame);
// The same within a deadline for the whole frame (on the monotonic clock), however its bytes are
// spread out: once it passes before the frame is whole, fails with TimedOut "no whole frame
// within the time allowed". The bytes read by then are lost with the frame.
Result<Frame> read_frame_until(int fd, std::chrono::steady_clock::time_point deadline);

// Writes exactly one frame to a socket: header and payload in one vectored send (MSG_NOSIGNAL, so
// a vanished peer is an error value, not SIGPIPE), continuing after partial and interrupted
// sends. A payload over MAX_FRAME is refused before anything is written.
Result<void> write_frame(int fd, std::uint8_t kind, std::string_view payload);
// The same within a deadline for the whole frame (on the monotonic clock): a peer that stops
// reading holds the writer no longer than that. Once it passes before the last byte has gone,
// fails with TimedOut "no whole frame written within the time allowed"; the stream then holds a
// part of the frame and cannot carry another.
Result<void> write_frame_until(int fd, std::uint8_t kind, std::string_view payload,
                               std::chrono::steady_clock::time_point deadline);
// The same with a bound on the peer's pauses instead of on the whole frame: the writer waits for
// room no longer than `stall` since the peer last took a byte, so that a peer that reads a long
// frame slowly takes it whole, however long that takes, while one that stops reading holds the
// writer no longer than `stall`. It then waits until the peer has taken the whole frame out of
// the socket, or has begun to answer or gone away (there is something to read), under the same
// bound: a wait for the frame's answer that begins then counts none of the time that a slow
// link takes to carry the frame, whose last part may fill a socket's buffers for many seconds.
// A peer that takes nothing for `stall` fails it with TimedOut "the peer took nothing more of
// the frame within the time allowed"; the stream then holds a part of the frame and cannot
// carry another.
Result<void> write_frame_paced(int fd, std::uint8_t kind, std::string_view payload, std::chrono::nanoseconds stall);

// The patience of a writer on a non-blocking socket whose peer may stop reading, for the writes
// of frames bounded by a deadline, by the peer's pauses, or both. The writer sends what the
// socket takes at once and, finding no room, waits here: until the deadline for the whole write,
// and no longer than `stall` since the peer last took any of it. The system calls a stream
// socket writable again only once its peer has taken most of what it holds, which a peer that
// reads slowly but steadily may not do within a stall; so with a stall a wait also ends every
// eighth of it, for the writer to send again: a send that goes through shows that the peer has
// taken some.
class WritePace {
 public:
  enum class Wait : std::uint8_t { Room, Due, Stalled };

  explicit WritePace(std::optional<std::chrono::nanoseconds> stall);
  std::optional<std::chrono::nanoseconds> stall() const { return stall_; }
  // A send went through: the peer took bytes just now.
  void took();
  // Waits after a send found no room in `fd`. Room: send again. Due: `deadline` (none: no
  // deadline) has passed. Stalled: the stall has passed since the peer last took anything.
  // Whichever of the two comes first.
  Result<Wait> wait(int fd, Deadline deadline) const;
  // After the last send: waits until the peer has taken all that `fd` holds of what was written
  // (Room), or there is something to read from `fd`: the peer answers, or has gone (Room too).
  // Nothing tells when a socket's buffer empties, so it is looked at in waits that grow from a
  // millisecond to an eighth of the stall; a descriptor that cannot say what it holds (not a
  // socket) has nothing left. Stalled as `wait`; without a stall, Room at once.
  Result<Wait> wait_taken(int fd);

 private:
  std::optional<std::chrono::nanoseconds> stall_;
  std::chrono::steady_clock::time_point progress_;
};

// The payloads of the oldest spawn kinds: the compact arrays [cwd, size] and [cwd, size, shell],
// an absent cwd or shell written as null. A cwd that is not UTF-8 fails with InvalidData.
Result<std::string> to_json(const std::optional<std::filesystem::path>& cwd, const records::WinSize& size);
Result<std::string> to_json(const std::optional<std::filesystem::path>& cwd, const records::WinSize& size,
                            const std::optional<records::ShellSpec>& shell);

// A payload that holds one JSON unsigned 64-bit number (such as a spawned pane's id), with only
// JSON white space after it; anything else fails with InvalidData and the JSON reader's message.
Result<std::uint64_t> from_json(std::string_view payload);

}  // namespace wexo::protocol
