// Reads frames from a stream that this reader alone consumes, many at a time: one read takes
// whatever the peer has sent so far, up to the buffer's size, and the frames in it are handed out
// one by one without further reads. Only for a connection whose every later byte belongs to this
// reader (the frame layer's own reader never reads past a frame, for the route negotiation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"

namespace wexo::clients {

class FrameReader {
 public:
  // A frame's kind and its payload, which stays valid until the next call of `next`.
  struct View {
    std::uint8_t kind = 0;
    std::string_view payload;
  };

  explicit FrameReader(int fd) : fd_(fd) {}

  // The next frame, with the frame layer's errors: a length over MAX_FRAME fails as soon as its
  // four bytes are in; the end of the stream anywhere (also before the first byte) fails with
  // UnexpectedEof; interrupted reads are repeated, other read errors returned.
  Result<View> next();
  // The next frame when it can be had without waiting, from the buffered bytes and what the
  // socket (a socket only) holds already; none when the frame is not whole yet. With `block`,
  // a read waits for the socket as long as its receive time-out (SO_RCVTIMEO) lets it instead,
  // and no such read starts once `until` has passed: a frame that comes a byte at a time, each
  // well within the time-out, is left unfinished then (its bytes stay buffered), so that the
  // caller's deadline holds however the server paces it. The same errors as `next`.
  Result<std::optional<View>> try_next(bool block = false, Deadline until = std::nullopt);
  // True when `next` returns without reading: a whole frame is buffered already, or the length
  // of one that is over MAX_FRAME (whose failure then comes at once, instead of after more bytes
  // that may never come).
  bool ready() const;

 private:
  // How a read waits: until something comes (a would-block is an error), not at all, or for as
  // long as the socket's receive time-out.
  enum class Wait : std::uint8_t { Always, Never, Bounded };
  Result<std::optional<View>> next_frame(Wait wait, Deadline until);
  // Reads once, appending at least one byte, or nothing when the read may come back empty; true
  // when it appended. Grows the buffer first when `need` bytes from the start of the unconsumed
  // data would not fit.
  Result<bool> fill(std::size_t need, Wait wait);
  void grow(std::size_t size);

  int fd_;
  std::string buf_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace wexo::clients
