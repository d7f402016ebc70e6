#include "clients/frame_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "protocol/frame.h"

namespace wexo::clients {

namespace {

// Enough for a burst of small frames; a larger frame grows the buffer for as long as it lasts.
constexpr std::size_t kBufferSize = 64 * 1024;

std::uint32_t length_at(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

}  // namespace

Result<bool> FrameReader::fill(std::size_t need, Wait wait) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (buf_.size() > kBufferSize) std::string().swap(buf_);  // a large frame has gone
  }
  if (buf_.size() < kBufferSize) grow(kBufferSize);
  if (begin_ + need > buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (need > buf_.size()) grow(need);
  }
  for (;;) {
    const ssize_t n = wait == Wait::Never ? ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT)
                                          : ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    if (wait != Wait::Always && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (errno != EINTR) return fail(Error::last_os());
  }
}

void FrameReader::grow(std::size_t size) {
  // The bytes read so far stay; the new room is not zero-filled, since a read overwrites it.
  buf_.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

bool FrameReader::ready() const {
  const std::size_t have = end_ - begin_;
  if (have < 4) return false;
  const std::uint32_t len = length_at(buf_.data() + begin_);
  return len > protocol::MAX_FRAME || (have >= protocol::kFrameHeader && have - protocol::kFrameHeader >= len);
}

Result<FrameReader::View> FrameReader::next() { return *WEXO_TRY(next_frame(Wait::Always, std::nullopt)); }

Result<std::optional<FrameReader::View>> FrameReader::try_next(bool block, Deadline until) {
  return next_frame(block ? Wait::Bounded : Wait::Never, until);
}

Result<std::optional<FrameReader::View>> FrameReader::next_frame(Wait wait, Deadline until) {
  // Each bounded read ends within the receive time-out, but a server that sends a byte now and
  // then keeps the next one coming; the caller's deadline stops the reading instead.
  const auto out_of_time = [&] { return wait == Wait::Bounded && until && std::chrono::steady_clock::now() >= *until; };
  while (end_ - begin_ < protocol::kFrameHeader) {
    if (end_ - begin_ >= 4 && length_at(buf_.data() + begin_) > protocol::MAX_FRAME)
      return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
    if (out_of_time() || !WEXO_TRY(fill(protocol::kFrameHeader, wait))) return std::nullopt;
  }
  const std::uint32_t len = length_at(buf_.data() + begin_);
  if (len > protocol::MAX_FRAME) return fail(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME");
  const std::size_t total = protocol::kFrameHeader + len;
  while (end_ - begin_ < total)
    if (out_of_time() || !WEXO_TRY(fill(total, wait))) return std::nullopt;
  View frame{static_cast<std::uint8_t>(buf_[begin_ + 4]), std::string_view(buf_.data() + begin_ + protocol::kFrameHeader, len)};
  begin_ += total;
  return frame;
}

}  // namespace wexo::clients
