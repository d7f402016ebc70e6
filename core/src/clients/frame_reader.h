// Reads frames from a stream that this reader alone consumes, many at a time: one read takes
// whatever the peer has sent so far, up to the buffer's size, and the frames in it are handed out
// one by one without further reads. Only for a connection whose every later byte belongs to this
// reader (the frame layer's own reader never reads past a frame, for the route negotiation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  // True when a whole frame is buffered already, so that `next` returns it without reading.
  bool has_frame() const;

 private:
  // Reads once, appending at least one byte; grows the buffer first when `need` bytes from
  // the start of the unconsumed data would not fit.
  Result<void> fill(std::size_t need);
  void grow(std::size_t size);

  int fd_;
  std::string buf_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace wexo::clients
