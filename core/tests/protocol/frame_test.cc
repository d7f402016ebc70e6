/*
 * Checks how frames are written to and read from a socket, and how a few JSON payloads are built
 * and parsed. Some tests call write_frame and inspect the raw bytes with drain; others queue bytes
 * made by header and send_raw and call read_frame, so neither side is judged only by the other.
 * The socket tests make their own pairs, so no queued bytes pass from one test to the next. Where
 * a payload is too large for the socket's buffers, the writer runs on a second thread, since it
 * cannot finish until someone reads.
 */
#include "protocol/frame.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "socket_pair.h"

namespace wexo::protocol {
namespace {

void send_raw(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Four length bytes, lowest first, then the kind: header(3, 7) is 03 00 00 00 07. The length
// counts the payload only, not these five bytes.
std::string header(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}

// Whatever is queued on fd right now, without blocking.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero means the peer has closed and -1 that nothing is queued or the call failed; either ends
    // the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Frame, WireLayoutIsLengthKindPayload) {
  SocketPair p;
  ASSERT_TRUE(write_frame(p.a.get(), 7, "hey"));
  ASSERT_TRUE(write_frame(p.a.get(), 5, ""));
  EXPECT_EQ(drain(p.b.get()), header(3, 7) + "hey" + header(0, 5));
}

TEST(Frame, EveryKindAndEmptyPayloadRoundTrip) {
  SocketPair p;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int kind = 0; kind <= 255; ++kind) {
    // Sizes 0 to 40 cross the short-string and first growth boundaries of the payload buffer.
    std::string payload(static_cast<std::size_t>(kind % 41), static_cast<char>(kind));
    ASSERT_TRUE(write_frame(p.a.get(), static_cast<std::uint8_t>(kind), payload));
    auto got = read_frame(p.b.get());
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, (Frame{static_cast<std::uint8_t>(kind), payload}));
  }
}

TEST(Frame, ReaderConsumesNothingOfTheNextFrame) {
  SocketPair p;
  // Both frames are queued before the first read, so a reader that fetched ahead would take bytes
  // of the second one and lose them for the next call.
  send_raw(p.a.get(), header(2, 51) + "ok" + header(1, 9) + "x");
  auto first = read_frame(p.b.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "ok");
  EXPECT_EQ(drain(p.b.get()), header(1, 9) + "x");
}

TEST(Frame, ReusedFrameTakesEachFrameWhole) {
  SocketPair p;
  const std::string mid(20, 'm');
  send_raw(p.a.get(), header(6, 1) + "abcdef" + header(20, 2) + mid + header(2, 3) + "gh" +
                    header(0, 4));
  // Kept across the loop on purpose. The payloads grow from 6 to 20 bytes and then shrink to 2 and
  // 0, so bytes left from a longer frame would show up in a shorter one.
  Frame f;
  for (const Frame& want : {Frame{1, "abcdef"}, Frame{2, mid}, Frame{3, "gh"}, Frame{4, ""}}) {
    ASSERT_TRUE(read_frame_into(p.b.get(), f));
    EXPECT_EQ(f, want);
  }
}

TEST(Frame, PeerClosingInsideAFrameIsUnexpectedEof) {
  const std::string whole = header(6, 3) + "abcdef";
  struct Case {
    const char* what;
    // Counted from the start of the 11-byte frame: 8 is the five header bytes plus "abc".
    std::size_t sent;
  } cases[] = {
      {"before any byte", 0},
      {"inside the length", 2},
      {"after the length, before the kind", 4},
      {"inside the payload", 8},
  };
  for (const auto& c : cases) {
    SocketPair p;
    send_raw(p.a.get(), whole.substr(0, c.sent));
    p.a.reset();
    auto got = read_frame(p.b.get());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind(), ErrorKind::UnexpectedEof) << c.what;
    EXPECT_EQ(got.error().to_string(), "failed to fill whole buffer") << c.what;
  }
}

TEST(Frame, PeerSendingOneByteAtATime) {
  SocketPair p;
  std::string payload(1000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  const std::string wire = header(1000, 200) + payload + header(0, 4);
  std::thread peer([&] {
    for (char c : wire) send_raw(p.a.get(), std::string_view(&c, 1));
  });
  auto first = read_frame(p.b.get());
  auto second = read_frame(p.b.get());
  // Join before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  peer.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, (Frame{200, payload}));
  EXPECT_EQ(*second, (Frame{4, ""}));
}

TEST(Frame, LimitIsSixtyFourMiBInclusive) {
  SocketPair p;
  // One byte over: the writer refuses before writing anything.
  std::string over(MAX_FRAME + 1, 'x');
  auto refused = write_frame(p.a.get(), 1, over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(refused.error().to_string(), "frame payload exceeds MAX_FRAME");
  EXPECT_EQ(drain(p.b.get()), "");

  // Exactly the limit passes in both directions.
  over.pop_back();
  over[12345] = 'y';
  std::thread writer([&] { EXPECT_TRUE(write_frame(p.a.get(), 2, over)); });
  auto got = read_frame(p.b.get());
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, 2);
  // Compared as a bool so that a failure does not print two 64 MiB strings.
  EXPECT_TRUE(got->payload == over);

  // A header announcing one byte over fails before reading any payload.
  send_raw(p.a.get(), header(MAX_FRAME + 1, 9) + "payload");
  auto announced = read_frame(p.b.get());
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(announced.error().to_string(), "frame payload exceeds MAX_FRAME");
  // What is left shows how far the reader got: the length and the kind byte are gone, the payload
  // is untouched.
  EXPECT_EQ(drain(p.b.get()), "payload");
}

TEST(Frame, OversizedLengthFailsWithoutWaitingForTheKind) {
  SocketPair p;
  // Should the reader wait for the kind byte, the receive time-out ends the wait with another
  // error, so that a regression fails instead of hanging.
  timeval limit{5, 0};
  ASSERT_EQ(::setsockopt(p.b.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  // Only the length, and the peer keeps the socket open.
  send_raw(p.a.get(), header(MAX_FRAME + 1, 9).substr(0, 4));
  auto got = read_frame(p.b.get());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(got.error().to_string(), "frame payload exceeds MAX_FRAME");
}

TEST(Frame, WritingToAVanishedPeerIsAnErrorNotSigpipe) {
  SocketPair p;
  p.b.reset();
  auto r = write_frame(p.a.get(), 1, "hello");
  ASSERT_FALSE(r);
  // EPIPE can only be seen if the write raises no SIGPIPE, whose default action would kill the
  // test process.
  EXPECT_EQ(r.error().os_code(), EPIPE);
}

TEST(Frame, SpawnTuplesAndNumberPayload) {
  const records::WinSize size{120, 30, 8, 16};
  const std::string size_json = R"({"cols":120,"rows":30,"cell_w":8,"cell_h":16})";
  EXPECT_EQ(to_json(std::nullopt, size), "[null," + size_json + "]");
  EXPECT_EQ(to_json(std::filesystem::path("/w"), size, records::ShellSpec{"zsh", {"-l"}, true}),
            R"(["/w",)" + size_json + R"(,{"program":"zsh","args":["-l"],"args_are_wexo_defaults":true}])");
  // An absent shell passed as the third argument is written as null, while the two-argument form
  // above leaves the element out, so the arrays differ in length.
  EXPECT_EQ(to_json(std::nullopt, size, std::nullopt), "[null," + size_json + ",null]");
  auto bad = to_json(std::filesystem::path("/tmp/\xff"), size);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");

  for (std::string_view ok : {"42", " 42 ", "42\n", "\t42\r\n"}) EXPECT_EQ(from_json(ok), 42u) << ok;
  EXPECT_EQ(from_json("18446744073709551615"), UINT64_MAX);
  // A form feed is not JSON whitespace, unlike the space, tab, carriage return and newline
  // accepted above. 18446744073709551616 is one more than a 64-bit unsigned number can hold.
  for (std::string_view refused : {"42a", "-1", "4.5", "42\f", "18446744073709551616", "", "\"42\""}) {
    auto got = from_json(refused);
    ASSERT_FALSE(got) << refused;
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidData) << refused;
  }
  EXPECT_EQ(from_json("42a").error().to_string(), "trailing characters at line 1 column 3");
}

// Empty, but it must be a real handler: an ignored signal interrupts nothing, and the default
// action of SIGUSR1 ends the process.
extern "C" void on_usr1(int) {}

TEST(Frame, SignalsInterruptingReadsAndWritesAreRetried) {
  struct sigaction sa {}, old{};
  sa.sa_handler = on_usr1;  // no SA_RESTART: blocked calls really return EINTR or short counts
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  SocketPair p;
  int size = 1 << 16;
  ::setsockopt(p.a.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(p.b.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // At 8 MiB the payload is far larger than the 64 KiB asked for as buffers, so both threads block
  // again and again and the signals have calls to interrupt.
  std::string payload(8 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);

  std::atomic<bool> done{false};
  Result<void> wrote;
  Result<Frame> read = fail(ErrorKind::Other, "not read");
  std::thread writer([&] { wrote = write_frame(p.a.get(), 77, payload); });
  std::thread reader([&] {
    read = read_frame(p.b.get());
    done = true;
  });
  // Keep interrupting both sides until the frame has arrived.
  while (!done) {
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  // Both threads must have ended before the old action is restored, or a signal still pending for
  // one of them could end the process.
  writer.join();
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);

  ASSERT_TRUE(wrote) << wrote.error().to_string();
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->kind, 77);
  EXPECT_TRUE(read->payload == payload);
}

}  // namespace
}  // namespace wexo::protocol
