// Reading frames many at a time: whatever one read brings is handed out frame by frame, a frame
// may arrive in pieces or be larger than the buffer, and the frame layer's errors stay as they are.
#include "clients/frame_reader.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "control_support.h"
#include "protocol/frame.h"

namespace wexo::clients {
namespace {

using testing::header_bytes;

std::string frame(std::uint8_t kind, const std::string& payload) {
  return header_bytes(static_cast<std::uint32_t>(payload.size()), kind) + payload;
}

struct Pair {
  UniqueFd ours, theirs;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
  }
  void send(const std::string& bytes) const {
    ASSERT_TRUE(send_all(theirs.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
};

void expect_frame(FrameReader& reader, std::uint8_t kind, const std::string& payload) {
  auto got = reader.next();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->kind, kind);
  EXPECT_EQ(got->payload, payload);
}

TEST(FrameReader, HandsOutEveryFrameOfOneReadThenReadsOnlyForMore) {
  Pair p;
  FrameReader reader(p.ours.get());
  p.send(frame(61, "first") + frame(63, "") + frame(62, "third") + std::string("\x04\x00", 2));  // and a header's start
  expect_frame(reader, 61, "first");
  EXPECT_TRUE(reader.ready());
  expect_frame(reader, 63, "");
  expect_frame(reader, 62, "third");
  EXPECT_FALSE(reader.ready());

  // The rest of the fourth frame in pieces, one byte at a time from another thread.
  std::thread rest([&p] {
    for (char c : std::string("\x00\x00\x3dwxyz", 7)) p.send(std::string(1, c));
  });
  expect_frame(reader, 61, "wxyz");
  rest.join();
}

TEST(FrameReader, AFrameLargerThanTheBufferArrivesWhole) {
  Pair p;
  FrameReader reader(p.ours.get());
  std::string big(300 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::thread writer([&] { p.send(frame(62, "small") + frame(62, big) + frame(61, "after")); });
  expect_frame(reader, 62, "small");
  expect_frame(reader, 62, big);
  expect_frame(reader, 61, "after");
  writer.join();
}

// A server that sends a byte every 10 ms keeps every bounded read (100 ms at most) busy; the
// caller's deadline still ends the reading, inside the header or inside the payload alike, and
// the bytes read by then stay for the rest of the frame.
TEST(FrameReader, ABoundedReadEndsAtTheDeadlineHoweverTheBytesDrip) {
  using namespace std::chrono_literals;
  const std::string whole = frame(61, std::string(300, 'p'));
  for (const std::size_t at_once : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(at_once == 0 ? "dripped from the header's first byte" : "dripped from inside the payload");
    Pair p;
    const timeval slice{0, 100'000};
    ASSERT_EQ(::setsockopt(p.ours.get(), SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice), 0);
    FrameReader reader(p.ours.get());
    p.send(whole.substr(0, at_once));
    std::atomic<bool> stop{false};
    std::thread drip([&] {
      for (std::size_t at = at_once; at < whole.size() && !stop; ++at) {
        p.send(whole.substr(at, 1));
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto began = std::chrono::steady_clock::now();
    auto got = reader.try_next(true, began + 60ms);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_FALSE(*got) << "the whole frame came within its deadline";
    // The whole frame takes 3 s to drip; one read slice past the deadline is the most allowed,
    // made generous for a loaded machine.
    EXPECT_LT(took, 1500ms);
    while (got && !*got) got = reader.try_next(true);
    stop = true;
    drip.join();
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->payload, std::string(300, 'p'));
  }
}

TEST(FrameReader, KeepsTheFrameLayersErrors) {
  {
    SCOPED_TRACE("an oversize announcement, and nothing after it");
    Pair p;
    FrameReader reader(p.ours.get());
    p.send(header_bytes(protocol::MAX_FRAME + 1, 61).substr(0, 4));
    auto got = reader.next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(got.error().to_string(), "frame payload exceeds MAX_FRAME");
  }
  {
    SCOPED_TRACE("an oversize announcement that came with the frame before it");
    Pair p;
    FrameReader reader(p.ours.get());
    p.send(frame(61, "before") + header_bytes(protocol::MAX_FRAME + 1, 61));
    expect_frame(reader, 61, "before");
    EXPECT_TRUE(reader.ready());  // its failure needs no more bytes
    auto got = reader.try_next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "frame payload exceeds MAX_FRAME");
  }
  for (const std::string& sent : {std::string(), std::string("\x05\x00"), frame(61, "cut short").substr(0, 9)}) {
    SCOPED_TRACE("the end after " + std::to_string(sent.size()) + " bytes");
    Pair p;
    FrameReader reader(p.ours.get());
    p.send(sent);
    p.theirs.reset();
    auto got = reader.next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::UnexpectedEof);
    EXPECT_EQ(got.error().to_string(), "failed to fill whole buffer");
  }
}

}  // namespace
}  // namespace wexo::clients
