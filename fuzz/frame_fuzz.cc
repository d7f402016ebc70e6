// The three frame readers on any byte stream: the frame layer's own reader (one frame per call, no
// read-ahead), the clients' buffered reader and a pane session's message stream must see the same
// frames and stop with the same error. Every frame they hand out is exactly the bytes it came
// from (the message stream's decoded as the pane messages' decoder decodes that frame), and the
// stream ends in an error value (the end of the stream, or an announced length over MAX_FRAME),
// never in an abort.
//
// The first byte chooses a preamble: when its low bit is set, a frame of nearly the buffered
// reader's buffer size goes first (its size trimmed by the second byte), so that the fuzzed frames
// straddle the buffer's end and the reader has to move and grow what it holds. The stream is
// read from a memory file made once per process.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "clients/frame_reader.h"
#include "clients/pane_client.h"
#include "fuzz_target.h"
#include "protocol/frame.h"

namespace {

using wexo::ErrorKind;
using wexo::protocol::Frame;
using wexo::protocol::kFrameHeader;
using wexo::protocol::MAX_FRAME;

constexpr std::size_t kReaderBuffer = 64 * 1024;  // the buffered reader's initial buffer
// Announced lengths up to this are read; a longer legal one is skipped. The readers take the
// announced size at once, and under the sanitizers each such buffer of many MiB costs tens of
// milliseconds; their handling of a length does not depend on its size beyond the buffered
// reader's buffer, which the preamble covers, and beyond MAX_FRAME, which is still read.
constexpr std::uint32_t kLargestRead = 1 << 20;

int stream_fd() {
  static const int fd = [] {
    const int f = ::memfd_create("wexo-fuzz-frame", MFD_CLOEXEC);
    WEXO_FUZZ_CHECK(f >= 0);
    return f;
  }();
  return fd;
}

// Replaces the memory file's contents with `bytes` and rewinds it.
void load(const std::string& bytes) {
  const int fd = stream_fd();
  WEXO_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    WEXO_FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  WEXO_FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
}

std::uint32_t length_at(const std::string& s, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::string header(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}

struct Outcome {
  std::vector<Frame> frames;
  ErrorKind error = ErrorKind::Other;
};

}  // namespace

WEXO_FUZZ_TARGET(frame)(const uint8_t* data, size_t size) {
  std::string stream;
  if (size >= 2 && (data[0] & 1) != 0) {
    const std::uint32_t len = static_cast<std::uint32_t>(kReaderBuffer - kFrameHeader - data[1] % 64);
    stream = header(len, data[0]) + std::string(len, 'p');
  }
  if (size > 0) stream.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  // What the stream holds, read off its bytes directly.
  Outcome expected;
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = stream.size() - at;
    if (left >= 4 && length_at(stream, at) > MAX_FRAME) {
      expected.error = ErrorKind::InvalidData;
      break;
    }
    if (left >= 4 && length_at(stream, at) > kLargestRead) return 0;
    if (left < kFrameHeader || left - kFrameHeader < length_at(stream, at)) {
      expected.error = ErrorKind::UnexpectedEof;
      break;
    }
    const std::uint32_t len = length_at(stream, at);
    expected.frames.push_back(
        Frame{static_cast<std::uint8_t>(stream[at + 4]), stream.substr(at + kFrameHeader, len)});
    at += kFrameHeader + len;
  }

  load(stream);
  Frame frame;
  for (std::size_t i = 0;; ++i) {
    auto r = wexo::protocol::read_frame_into(stream_fd(), frame);
    if (!r) {
      WEXO_FUZZ_CHECK(i == expected.frames.size());
      WEXO_FUZZ_CHECK(r.error().kind() == expected.error);
      WEXO_FUZZ_CHECK(!r.error().to_string().empty());
      break;
    }
    WEXO_FUZZ_CHECK(i < expected.frames.size() && frame == expected.frames[i]);
  }

  load(stream);
  wexo::clients::FrameReader reader(stream_fd());
  for (std::size_t i = 0;; ++i) {
    const bool buffered = reader.ready();
    auto r = reader.next();
    if (!r) {
      // Only an announced length over MAX_FRAME fails without a read.
      WEXO_FUZZ_CHECK(!buffered || expected.error == ErrorKind::InvalidData);
      WEXO_FUZZ_CHECK(i == expected.frames.size());
      WEXO_FUZZ_CHECK(r.error().kind() == expected.error);
      WEXO_FUZZ_CHECK(!r.error().to_string().empty());
      break;
    }
    WEXO_FUZZ_CHECK(i < expected.frames.size());
    WEXO_FUZZ_CHECK(r->kind == expected.frames[i].kind && r->payload == expected.frames[i].payload);
  }

  load(stream);
  const int dup = ::fcntl(stream_fd(), F_DUPFD_CLOEXEC, 0);
  WEXO_FUZZ_CHECK(dup >= 0);
  wexo::clients::PaneOutput output{wexo::UniqueFd(dup), std::string()};
  for (std::size_t i = 0;; ++i) {
    auto r = output.recv();
    if (i == expected.frames.size()) {
      WEXO_FUZZ_CHECK(!r && r.error().kind() == expected.error);
      WEXO_FUZZ_CHECK(!r.error().to_string().empty());
      break;
    }
    const Frame& f = expected.frames[i];
    auto want = wexo::protocol::DaemonMsg::from_frame(f.kind, f.payload);
    WEXO_FUZZ_CHECK(r.has_value() == want.has_value());
    if (r)
      WEXO_FUZZ_CHECK(*r == *want);
    else
      WEXO_FUZZ_CHECK(r.error().to_string() == want.error().to_string());
  }
  return 0;
}
