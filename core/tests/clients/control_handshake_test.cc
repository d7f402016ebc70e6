// The multiplexing control client's handshake against a scripted server over a real socket pair,
// with its refusals, and the events the server pushes: interleaved with replies, right behind
// one, or in the same read as the handshake's answer.
#include "clients/control_mux.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "control_mux_support.h"
#include "control_support.h"

namespace wexo::clients {
namespace {

using namespace std::literals;
using namespace testing;

// ---- handshake ----

struct HandshakeCase {
  const char* name;
  std::string answer;  // raw bytes the server answers with
  ErrorKind kind;
  std::string message;
};

TEST(ControlHandshake, RefusesEveryAnswerButAHelloOkOfOurControlVersion) {
  const std::vector<HandshakeCase> cases = {
      {"older control version", frame_bytes({ControlServerMsg::HelloOk{server_hello_ok(11)}}), ErrorKind::Unsupported,
       "control peer (build B) speaks control v11, this build speaks v12"},
      {"an event", frame_bytes({ControlServerMsg::Event{overflow(2)}}), ErrorKind::InvalidData,
       "control peer answered the handshake with Event(WatchOverflow { id: 2 }) instead of HELLO_OK"},
      {"a response", frame_bytes({ControlServerMsg::Response{1, pong()}}), ErrorKind::InvalidData,
       "control peer answered the handshake with Response { req_id: 1, reply: Ok(Pong) } instead of HELLO_OK"},
      {"garbage", "this is no frame", ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME"},
      {"unknown kind", header_bytes(2, 9) + "{}", ErrorKind::InvalidData, "unknown ControlServerMsg kind 9"},
      {"cut short then closed", header_bytes(100, HELLO_OK) + "{\"contr", ErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"closed at once", "", ErrorKind::UnexpectedEof, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedControlServer server;
    server.send_raw(c.answer);
    ::shutdown(server.fd(), SHUT_WR);
    auto token = std::make_shared<int>(0);
    bool called = false;
    auto client = ControlMux::over_unix(server.take_client_end(), client_hello(),
                                           [token, &called](ControlEvent) { called = true; });
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), c.kind) << client.error().to_string();
    EXPECT_EQ(client.error().to_string(), c.message);
    EXPECT_FALSE(called);
    EXPECT_EQ(token.use_count(), 1) << "the callback outlived the failed handshake";
    EXPECT_FALSE(has_reader_thread());
    // Every descriptor of the client is closed: the server sees the end of the stream after the hello.
    EXPECT_EQ(server.read().kind, HELLO);
    EXPECT_FALSE(read_frame(server.fd()));
  }
}

TEST(ControlHandshake, KeepsTheAnswerAndIgnoresItsPaneProtocolVersion) {
  ScriptedControlServer server;
  ControlHelloOk ok = server_hello_ok();
  ok.protocol_version = 99;
  server.send_hello_ok(ok);
  auto client = ControlMux::over_unix(server.take_client_end(), client_hello(), [](ControlEvent) {});
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->hello_ok(), ok);
  EXPECT_TRUE(client->alive());
  auto hello = server.read();
  EXPECT_EQ(hello.msg, (ControlClientMsg{ControlClientMsg::Hello{client_hello()}}));
  // The reader's name fits the kernel's 15-byte limit, so it is really set.
  EXPECT_TRUE(has_reader_thread());
}

TEST(ControlHandshake, APeerThatNeverAnswersFailsAtTheLimitInsteadOfHanging) {
  ScriptedControlServer server;
  auto client =
      ControlMux::over_unix(server.take_client_end(), client_hello(), [](ControlEvent) {}, 30ms);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(client.error().to_string(), "control peer did not answer the handshake within 30ms");
  EXPECT_FALSE(has_reader_thread());
}

// ---- events ----

TEST(ControlCalls, EventsReachTheCallbackInOrderBetweenReplies) {
  std::mutex mu;
  std::vector<std::uint64_t> seen;
  ScriptedControlServer server;
  auto client = open_client(server, [&](ControlEvent e) {
    std::lock_guard lock(mu);
    seen.push_back(get<event::WatchOverflow>(e).id);
  });
  auto seen_now = [&] {
    std::lock_guard lock(mu);
    return seen;
  };

  auto first = start_ping(client);
  EXPECT_EQ(server.read_request_id(), 1u);
  server.push(overflow(1));
  server.respond(1, pong());
  ASSERT_TRUE(first.get());
  EXPECT_EQ(seen_now(), std::vector<std::uint64_t>{1});  // the event before the reply was handed over first

  auto second = start_ping(client);
  EXPECT_EQ(server.read_request_id(), 2u);
  server.push(overflow(2));
  server.push(overflow(3));
  server.respond(2, pong());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(seen_now(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(ControlCalls, AnEventPushedRightBehindAReplyIsHandedOverWithoutMoreBytes) {
  // The call that reads the reply may take the event in with it, or leave it on the socket for
  // the reader thread, which sleeps through calls: either way it must reach the callback once
  // the call is over, with nothing more coming. Repeated, since which of the two happens
  // depends on how the bytes arrive.
  ScriptedControlServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> seen;
  auto client = open_client(server, [&](ControlEvent e) {
    std::lock_guard lock(mu);
    seen.push_back(get<event::WatchOverflow>(e).id);
    cv.notify_all();
  });
  for (std::uint64_t round = 1; round <= 50; ++round) {
    auto call = start_ping(client);
    ASSERT_EQ(server.read_request_id(), round);
    server.respond(round, pong());
    server.push(overflow(round));
    ASSERT_TRUE(call.get());
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kLong, [&] { return seen.size() == round; })) << "round " << round;
    EXPECT_EQ(seen.back(), round);
  }
}

TEST(ControlCalls, AnEventThatCameInOneReadWithTheHandshakeIsHandedOverWithoutMoreBytes) {
  ScriptedControlServer server;
  // The answer and an event already pushed reach the client in one piece, and nothing follows.
  server.send_raw(frame_bytes({ControlServerMsg::HelloOk{server_hello_ok()}}) +
                  frame_bytes({ControlServerMsg::Event{overflow(7)}}));
  std::promise<std::uint64_t> seen;
  auto client = ControlMux::over_unix(server.take_client_end(), client_hello(), [&](ControlEvent e) {
    seen.set_value(get<event::WatchOverflow>(e).id);
  });
  ASSERT_TRUE(client) << client.error().to_string();
  auto event = seen.get_future();
  ASSERT_EQ(event.wait_for(kLong), std::future_status::ready);
  EXPECT_EQ(event.get(), 7u);
}

}  // namespace
}  // namespace wexo::clients
