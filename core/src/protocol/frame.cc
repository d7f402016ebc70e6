#include "protocol/frame.h"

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

// How long a writer may wait for room: until a deadline for the whole frame, or for a pause of
// the peer's that lasts `stall`; neither: without limit.
struct WriteBound {
  Deadline deadline;
  std::optional<std::chrono::nanoseconds> stall;
  bool any() const { return deadline || stall; }
};

// Writes one frame within `bound`: each send then takes only what the socket has room for at
// once, and the writer waits for more room no longer than the bound allows.
Result<void> write_whole_frame(int fd, std::uint8_t kind, std::string_view payload, const WriteBound& bound) {
  if (payload.size() > MAX_FRAME) return fail(too_big());
  const auto len = static_cast<std::uint32_t>(payload.size());
  unsigned char header[kFrameHeader] = {
      static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
      static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24), kind};

  iovec iov[2] = {{header, sizeof header},
                  {const_cast<char*>(payload.data()), payload.size()}};
  iovec* cur = iov;
  int count = payload.empty() ? 1 : 2;
  // When the peer last took a byte (or the write began).
  auto progress = std::chrono::steady_clock::now();
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (bound.any() ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bound.any() && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A bound that cannot be represented is no bound; with a stall, the wait is counted
        // from the last byte the peer took.
        const auto never = std::chrono::steady_clock::time_point::max();
        const auto due = bound.deadline.value_or(never);
        const auto paused = bound.stall ? deadline_after(*bound.stall, progress).value_or(never) : never;
        if (WEXO_TRY(wait_writable(fd, std::min(due, paused)))) continue;
        if (due <= paused) return fail(ErrorKind::TimedOut, "no whole frame written within the time allowed");
        return fail(ErrorKind::TimedOut, "the peer took nothing more of the frame within the time allowed");
      }
      return fail(Error::last_os());
    }
    if (n == 0) return fail(ErrorKind::WriteZero, "the frame could not be written in full");
    progress = std::chrono::steady_clock::now();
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

Result<void> write_frame(int fd, std::uint8_t kind, std::string_view payload) {
  return write_whole_frame(fd, kind, payload, {});
}

Result<void> write_frame_until(int fd, std::uint8_t kind, std::string_view payload,
                               std::chrono::steady_clock::time_point deadline) {
  return write_whole_frame(fd, kind, payload, {.deadline = deadline, .stall = std::nullopt});
}

Result<void> write_frame_paced(int fd, std::uint8_t kind, std::string_view payload, std::chrono::nanoseconds stall) {
  return write_whole_frame(fd, kind, payload, {.deadline = std::nullopt, .stall = stall});
}

}  // namespace wexo::protocol
