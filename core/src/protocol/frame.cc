#include "protocol/frame.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/deadline.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "json/path_codec.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wexo::protocol {
namespace {

Error eof() { return Error(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }
Error too_big() { return Error(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME"); }

// One read of at most `len` bytes into buf, adding what came to `have`; an interrupted read is
// repeated and a closed peer is the end of file. With a deadline the read waits no longer than
// what is left of it.
Result<void> read_some(int fd, char* buf, std::size_t len, std::size_t& have, const Deadline& deadline) {
  if (deadline && !WEXO_TRY(wait_readable(fd, *deadline)))
    return fail(ErrorKind::TimedOut, "no whole frame within the time allowed");
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return fail(eof());
    if (errno != EINTR) return fail(Error::last_os());
  }
}

// Fills buf completely or fails; each read asks only for the bytes still missing.
Result<void> read_exact(int fd, char* buf, std::size_t len, const Deadline& deadline) {
  std::size_t have = 0;
  while (have < len) WEXO_TRY_VOID(read_some(fd, buf + have, len - have, have, deadline));
  return {};
}

std::uint32_t length_of(const unsigned char* header) {
  return std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 | std::uint32_t{header[2]} << 16 |
         std::uint32_t{header[3]} << 24;
}

// The spawn tuple: cwd, size and, when given, the shell.
Result<std::string> spawn_tuple(const std::optional<std::filesystem::path>& cwd, const records::WinSize& size,
                                const std::optional<records::ShellSpec>* shell) {
  if (cwd && !unicode::is_valid_utf8(cwd->native()))
    return fail(ErrorKind::InvalidData, "path contains invalid UTF-8 characters");
  std::string out;
  json::Writer w(out);
  w.begin_array();
  json::Codec<std::optional<std::filesystem::path>>::write(w, cwd);
  json::Codec<records::WinSize>::write(w, size);
  if (shell) json::Codec<std::optional<records::ShellSpec>>::write(w, *shell);
  w.end_array();
  return out;
}

}  // namespace

Result<std::string> to_json(const std::optional<std::filesystem::path>& cwd, const records::WinSize& size) {
  return spawn_tuple(cwd, size, nullptr);
}

Result<std::string> to_json(const std::optional<std::filesystem::path>& cwd, const records::WinSize& size,
                            const std::optional<records::ShellSpec>& shell) {
  return spawn_tuple(cwd, size, &shell);
}

Result<std::uint64_t> from_json(std::string_view payload) { return json::from_str<std::uint64_t>(payload); }

namespace {

// Reads one frame into `frame`, within `deadline` when there is one.
Result<void> read_whole_frame(int fd, Frame& frame, const Deadline& deadline) {
  // Length and kind are asked for in one read, so that a frame costs two reads, the least
  // possible without reading ahead. The length is checked as soon as its four bytes are in: a
  // peer that announces too much and then sends nothing more fails here instead of leaving the
  // reader waiting for the kind. When the kind came with the length, an oversized frame has
  // consumed it too, which is harmless: the connection cannot be resynchronised and the caller
  // closes it.
  unsigned char header[kFrameHeader];
  std::size_t have = 0;
  while (have < kFrameHeader) {
    WEXO_TRY_VOID(read_some(fd, reinterpret_cast<char*>(header) + have, kFrameHeader - have, have, deadline));
    if (have >= 4 && length_of(header) > MAX_FRAME) return fail(too_big());
  }
  const std::uint32_t len = length_of(header);
  frame.kind = header[4];
  if (len == 0) {
    frame.payload.clear();
    return {};
  }

  // Receive straight into the payload without zero-filling 64 MiB first. The callback's size
  // argument is not used: libstdc++ 12 passes the new capacity there, which can exceed `len`.
  Result<void> filled;
  frame.payload.resize_and_overwrite(len, [&](char* p, std::size_t) -> std::size_t {
    filled = read_exact(fd, p, len, deadline);
    return filled ? len : 0;
  });
  if (!filled) return fail(std::move(filled).error());
  return {};
}

}  // namespace

Result<Frame> read_frame(int fd) {
  Frame frame;
  WEXO_TRY_VOID(read_whole_frame(fd, frame, std::nullopt));
  return frame;
}

Result<void> read_frame_into(int fd, Frame& frame) { return read_whole_frame(fd, frame, std::nullopt); }

Result<Frame> read_frame_until(int fd, std::chrono::steady_clock::time_point deadline) {
  Frame frame;
  WEXO_TRY_VOID(read_whole_frame(fd, frame, deadline));
  return frame;
}

namespace {

using Clock = std::chrono::steady_clock;

// How many times in a stall a writer that waits looks again whether its peer has taken some.
constexpr int kLooks = 8;

Error stalled() { return Error(ErrorKind::TimedOut, "the peer took nothing more of the frame within the time allowed"); }

// What `fd` holds of what was written to it and its peer has not taken yet, in the system's own
// count (bytes, or the memory they take): it falls as the peer takes them, and is 0 once the
// peer has taken them all. None when the descriptor cannot say (it is not a socket).
std::optional<int> held(int fd) {
  int n = 0;
  if (::ioctl(fd, SIOCOUTQ, &n) != 0) return std::nullopt;
  return n;
}

// Writes one frame, within `deadline` and `pace`'s stall when there are any: each send then
// takes only what the socket has room for at once, and the writer waits for more room no longer
// than they allow.
Result<void> write_whole_frame(int fd, std::uint8_t kind, std::string_view payload, Deadline deadline,
                               WritePace& pace) {
  if (payload.size() > MAX_FRAME) return fail(too_big());
  const auto len = static_cast<std::uint32_t>(payload.size());
  unsigned char header[kFrameHeader] = {
      static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
      static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24), kind};

  iovec iov[2] = {{header, sizeof header},
                  {const_cast<char*>(payload.data()), payload.size()}};
  iovec* cur = iov;
  int count = payload.empty() ? 1 : 2;
  const bool bounded = deadline || pace.stall();
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bounded && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const WritePace::Wait room = WEXO_TRY(pace.wait(fd, deadline));
        if (room == WritePace::Wait::Room) continue;
        if (room == WritePace::Wait::Due) return fail(ErrorKind::TimedOut, "no whole frame written within the time allowed");
        return fail(stalled());
      }
      return fail(Error::last_os());
    }
    if (n == 0) return fail(ErrorKind::WriteZero, "the frame could not be written in full");
    pace.took();
    // Drop what was sent from the front; a partial send may stop inside either slice.
    auto sent = static_cast<std::size_t>(n);
    while (count > 0 && sent >= cur->iov_len) {
      sent -= cur->iov_len;
      ++cur;
      --count;
    }
    if (count > 0) {
      cur->iov_base = static_cast<char*>(cur->iov_base) + sent;
      cur->iov_len -= sent;
    }
  }
  return {};
}

}  // namespace

WritePace::WritePace(std::optional<std::chrono::nanoseconds> stall) : stall_(stall), progress_(Clock::now()) {}

void WritePace::took() { progress_ = Clock::now(); }

Result<WritePace::Wait> WritePace::wait(int fd, Deadline deadline) const {
  // A bound that cannot be represented is no bound.
  constexpr Clock::time_point never = Clock::time_point::max();
  const Clock::time_point due = deadline.value_or(never);
  const Clock::time_point paused = stall_ ? deadline_after(*stall_, progress_).value_or(never) : never;
  const Clock::time_point end = std::min(due, paused);
  const Clock::time_point look = stall_ ? deadline_after(*stall_ / kLooks).value_or(never) : never;
  if (WEXO_TRY(wait_writable(fd, std::min(end, look)))) return Wait::Room;
  if (Clock::now() < end) return Wait::Room;
  return due <= paused ? Wait::Due : Wait::Stalled;
}

Result<WritePace::Wait> WritePace::wait_taken(int fd) {
  if (!stall_) return Wait::Room;
  using std::chrono::milliseconds;
  constexpr Clock::time_point never = Clock::time_point::max();
  const std::chrono::nanoseconds longest = std::max<std::chrono::nanoseconds>(*stall_ / kLooks, milliseconds(1));
  std::chrono::nanoseconds look = milliseconds(1);
  for (std::optional<int> left = held(fd); left && *left > 0; look = std::min(2 * look, longest)) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point paused = deadline_after(*stall_, progress_).value_or(never);
    if (now >= paused) return Wait::Stalled;
    if (WEXO_TRY(wait_readable(fd, std::min(paused, deadline_after(look, now).value_or(never))))) return Wait::Room;
    const std::optional<int> now_left = held(fd);
    if (!now_left || *now_left < *left) took();
    left = now_left;
  }
  return Wait::Room;
}

Result<void> write_frame(int fd, std::uint8_t kind, std::string_view payload) {
  WritePace pace(std::nullopt);
  return write_whole_frame(fd, kind, payload, std::nullopt, pace);
}

Result<void> write_frame_until(int fd, std::uint8_t kind, std::string_view payload, Clock::time_point deadline) {
  WritePace pace(std::nullopt);
  return write_whole_frame(fd, kind, payload, deadline, pace);
}

Result<void> write_frame_paced(int fd, std::uint8_t kind, std::string_view payload, std::chrono::nanoseconds stall) {
  WritePace pace(stall);
  WEXO_TRY_VOID(write_whole_frame(fd, kind, payload, std::nullopt, pace));
  if (WEXO_TRY(pace.wait_taken(fd)) == WritePace::Wait::Stalled) return fail(stalled());
  return {};
}

}  // namespace wexo::protocol
