// The multiplexing control client against a scripted server over a real socket pair: the
// handshake and its refusals, request ids and frame kinds, concurrent calls answered out of
// order, deadlines and cancellation, events interleaved with replies, a server that vanishes or
// misbehaves, closing, and a process that exits while the reader is blocked.
#include "clients/control_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "clients/futex.h"
#include "clients/poisonable.h"
#include "clients/queue.h"
#include "control_support.h"

namespace wexo::daemon::control {
namespace {

using namespace std::literals;
using namespace testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr auto kLong = std::chrono::seconds(60);  // a hang guard, never reached by a passing test

ControlRequest read_file(std::string path) { return ControlRequest{request::ReadFile{std::move(path), 10}}; }

using Call = std::future<Result<ControlResponse>>;

// A call on a thread of its own, waiting for the scripted server's answer.
Call start_call(const ControlClient& client, ControlRequest request, std::chrono::nanoseconds deadline = kLong) {
  return std::async(std::launch::async, [&client, request = std::move(request), deadline] {
    return client.call_with_deadline(request, {}, deadline);
  });
}
Call start_ping(const ControlClient& client) { return start_call(client, ControlRequest{request::Ping{}}); }

// The call succeeded with the path reply `text` and no blob.
void expect_path(Call call, std::string_view text) {
  auto response = call.get();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(std::get<ReplyOk::Path>(response->reply), text);
  EXPECT_EQ(response->blob, "");
}

bool has_reader_thread() {
  auto names = thread_names();
  return std::find(names.begin(), names.end(), READER_THREAD_NAME) != names.end();
}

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
    ScriptedServer server;
    server.send_raw(c.answer);
    ::shutdown(server.fd(), SHUT_WR);
    auto token = std::make_shared<int>(0);
    bool called = false;
    auto client = ControlClient::over_unix(server.take_client_end(), client_hello(),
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
  ScriptedServer server;
  ControlHelloOk ok = server_hello_ok();
  ok.protocol_version = 99;
  server.send_hello_ok(ok);
  auto client = ControlClient::over_unix(server.take_client_end(), client_hello(), [](ControlEvent) {});
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->hello_ok(), ok);
  EXPECT_TRUE(client->alive());
  auto hello = server.read();
  EXPECT_EQ(hello.msg, (ControlClientMsg{ControlClientMsg::Hello{client_hello()}}));
  // The reader's name fits the kernel's 15-byte limit, so it is really set.
  EXPECT_THAT(thread_names(), Contains(READER_THREAD_NAME));
}

TEST(ControlHandshake, APeerThatNeverAnswersFailsAtTheLimitInsteadOfHanging) {
  ScriptedServer server;
  auto client = ControlClient::over_unix(server.take_client_end(), client_hello(), [](ControlEvent) {}, 30ms);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(client.error().to_string(), "control peer did not answer the handshake within 30ms");
  EXPECT_FALSE(has_reader_thread());
}

// ---- calls ----

struct FrameCase {
  ControlRequest request;
  std::string blob;
  std::uint8_t kind;                      // the frame the request travels in
  std::optional<std::string> reply_blob;  // answered with CONTROL_RESPONSE_BLOB when set
};

TEST(ControlCalls, NumberRequestsFromOneAndCarryBlobsBothWays) {
  const std::vector<FrameCase> cases = {
      {ControlRequest{request::Stat{"/a"}}, "", CONTROL_REQUEST, std::nullopt},
      {ControlRequest{request::WriteFile{"/b"}}, "", CONTROL_REQUEST_BLOB, std::nullopt},
      {ControlRequest{request::Stat{"/c"}}, "bytes\0in"s, CONTROL_REQUEST_BLOB, "out\0put"s},
      {read_file("/d"), "", CONTROL_REQUEST, ""},
  };
  ScriptedServer server;
  auto client = open_client(server);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    auto call = std::async(std::launch::async, [&] { return client.call_with_deadline(c.request, c.blob, kLong); });
    auto got = server.read();
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.msg, ControlClientMsg::for_call(i + 1, c.request, c.blob));
    if (c.reply_blob)
      server.send({ControlServerMsg::ResponseBlob{i + 1, pong(), *c.reply_blob}});
    else
      server.respond(i + 1, pong());
    auto response = call.get();
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->blob, c.reply_blob.value_or(""));
  }
}

// `count` concurrent read_file calls, of the paths "0", "1", ….
std::vector<Call> start_reads(const ControlClient& client, int count) {
  std::vector<Call> calls;
  for (int i = 0; i < count; ++i) calls.push_back(start_call(client, read_file(std::to_string(i))));
  return calls;
}

// The paths of the next `count` read_file requests, by request id.
std::map<std::uint64_t, std::string> read_paths(ScriptedServer& server, int count) {
  std::map<std::uint64_t, std::string> asked;
  for (int i = 0; i < count; ++i) {
    auto got = server.read();
    auto* q = std::get_if<ControlClientMsg::Request>(&got.msg.msg);
    if (q == nullptr) {
      ADD_FAILURE() << "frame of kind " << int{got.kind} << " where a request was expected";
      continue;
    }
    asked[q->req_id] = std::get<request::ReadFile>(q->request).path;
  }
  return asked;
}

TEST(ControlCalls, ConcurrentCallsAnsweredOutOfOrderEachGetTheirOwnReply) {
  // Answered last first: half one reply a write, then the rest in one write. The replies of one
  // read wake their sleeping calls together, by the calls' bits on a shared word; with more calls
  // than bits, some share a bit, and none may be left asleep.
  constexpr int kCallers = 40;
  ScriptedServer server;
  auto client = open_client(server);
  std::vector<Call> calls = start_reads(client, kCallers);

  const auto asked = read_paths(server, kCallers);
  EXPECT_EQ(asked.begin()->first, 1u);
  EXPECT_EQ(asked.rbegin()->first, static_cast<std::uint64_t>(kCallers));
  std::string burst;
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
    const ControlServerMsg reply{ControlServerMsg::Response{it->first, ok_path("re: " + it->second)}};
    if (it->first > kCallers / 2)
      server.send(reply);
    else
      burst += frame_bytes(reply);
  }
  server.send_raw(burst);

  for (int i = 0; i < kCallers; ++i) expect_path(std::move(calls[i]), "re: " + std::to_string(i));
}

TEST(ControlCalls, CallsLeftWaitingAfterTheReadingCallHasItsReplyStillGetTheirs) {
  // Whichever call reads for the others leaves with its own reply; the rest must go on being
  // served, one reply at a time, each after the previous call has gone.
  constexpr int kCallers = 4;
  ScriptedServer server;
  auto client = open_client(server);
  std::vector<Call> calls = start_reads(client, kCallers);
  for (const auto& [id, path] : read_paths(server, kCallers)) {
    server.respond(id, ok_path("re: " + path));
    const int caller = std::stoi(path);
    expect_path(std::move(calls[static_cast<std::size_t>(caller)]), "re: " + path);
  }
}

TEST(ControlCalls, FramesQueuedBehindAFailedWriteFailTheirCallsToo) {
  // One call's large frame fills the socket; calls queued behind it leave their frames to that
  // writer. When the server goes away, none of them may be left waiting.
  ScriptedServer server;
  auto client = open_client(server);
  const std::string large(8 << 20, 'x');
  auto big = std::async(std::launch::async, [&] {
    return client.call_with_deadline(ControlRequest{request::WriteFile{"/big"}}, large, kLong);
  });
  // The large frame's first bytes are in: its writer is now stuck on the full socket.
  for (int queued = 0; queued == 0;) {
    pollfd readable{server.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, -1), 1);
    ASSERT_EQ(::ioctl(server.fd(), FIONREAD, &queued), 0);
  }
  std::vector<Call> small;
  for (int i = 0; i < 3; ++i) small.push_back(start_ping(client));
  server.hang_up();
  auto r = big.get();
  EXPECT_FALSE(r);
  for (auto& call : small) {
    auto s = call.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::ConnectionReset) << s.error().to_string();
  }
  EXPECT_FALSE(client.alive());
}

TEST(ControlCalls, APassedDeadlineCancelsTheRequestAndDropsItsLateReply) {
  ScriptedServer server;
  auto client = open_client(server);
  auto timed_out = client.call_with_deadline(ControlRequest{request::Ping{}}, {}, 20ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(timed_out.error().to_string(), "control request 1 timed out after 20ms");
  EXPECT_EQ(server.read_request_id(), 1u);
  EXPECT_EQ(server.read().msg, (ControlClientMsg{ControlClientMsg::Cancel{1}}));

  // The late reply (with a blob) finds nobody and is dropped; the next call is unaffected.
  server.send({ControlServerMsg::ResponseBlob{1, ok_path("late"), "stale"}});
  auto next = start_call(client, read_file("x"));
  EXPECT_EQ(server.read_request_id(), 2u);
  server.respond(2, ok_path("fresh"));
  expect_path(std::move(next), "fresh");
}

TEST(ControlCalls, RepliesForUnknownIdsAreDroppedWithTheirBlobs) {
  ScriptedServer server;
  auto client = open_client(server);
  auto call = start_call(client, read_file("x"));
  EXPECT_EQ(server.read_request_id(), 1u);
  server.respond(99, ok_path("nobody asked"));
  server.send({ControlServerMsg::ResponseBlob{98, ok_path("nobody either"), "blob"}});
  server.respond(1, ok_path("mine"));
  expect_path(std::move(call), "mine");
}

TEST(ControlCalls, AServerErrorBecomesItsMappedKindWithTheServersText) {
  ScriptedServer server;
  auto client = open_client(server);
  auto call = start_ping(client);
  const auto id = server.read_request_id();
  server.send({ControlServerMsg::ResponseBlob{id, ControlReply{WireError{WireErrorKind::GitUnavailable, "no git"}}, "x"}});
  auto response = call.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(response.error().to_string(), "no git");
  EXPECT_TRUE(client.alive());
}

TEST(ControlCalls, EventsReachTheCallbackInOrderBetweenReplies) {
  std::mutex mu;
  std::vector<std::uint64_t> seen;
  ScriptedServer server;
  auto client = open_client(server, [&](ControlEvent e) {
    std::lock_guard lock(mu);
    seen.push_back(std::get<event::WatchOverflow>(e).id);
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
  EXPECT_THAT(seen_now(), ElementsAre(1u));  // the event before the reply was handed over first

  auto second = start_ping(client);
  EXPECT_EQ(server.read_request_id(), 2u);
  server.push(overflow(2));
  server.push(overflow(3));
  server.respond(2, pong());
  ASSERT_TRUE(second.get());
  EXPECT_THAT(seen_now(), ElementsAre(1u, 2u, 3u));
}

TEST(ControlCalls, AnEventPushedRightBehindAReplyIsHandedOverWithoutMoreBytes) {
  // The call that reads the reply may take the event in with it, or leave it on the socket for
  // the reader thread, which sleeps through calls: either way it must reach the callback once
  // the call is over, with nothing more coming. Repeated, since which of the two happens
  // depends on how the bytes arrive.
  ScriptedServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> seen;
  auto client = open_client(server, [&](ControlEvent e) {
    std::lock_guard lock(mu);
    seen.push_back(std::get<event::WatchOverflow>(e).id);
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
  ScriptedServer server;
  // The answer and an event already pushed reach the client in one piece, and nothing follows.
  server.send_raw(frame_bytes({ControlServerMsg::HelloOk{server_hello_ok()}}) +
                  frame_bytes({ControlServerMsg::Event{overflow(7)}}));
  std::promise<std::uint64_t> seen;
  auto client = ControlClient::over_unix(server.take_client_end(), client_hello(), [&](ControlEvent e) {
    seen.set_value(std::get<event::WatchOverflow>(e).id);
  });
  ASSERT_TRUE(client) << client.error().to_string();
  auto event = seen.get_future();
  ASSERT_EQ(event.wait_for(kLong), std::future_status::ready);
  EXPECT_EQ(event.get(), 7u);
}

// ---- a server that vanishes or misbehaves ----

TEST(ControlFailures, AVanishingServerFailsEveryWaitingCall) {
  ScriptedServer server;
  auto client = open_client(server);
  auto a = start_ping(client);
  auto b = start_ping(client);
  std::vector<std::uint64_t> ids = {server.read_request_id(), server.read_request_id()};
  server.hang_up();

  std::vector<std::string> messages;
  for (auto* call : {&a, &b}) {
    auto r = call->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
    messages.push_back(r.error().to_string());
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_THAT(messages, ElementsAre("control connection lost (request 1)", "control connection lost (request 2)"));

  EXPECT_FALSE(client.alive());
  auto later = client.call_full(ControlRequest{request::Ping{}}, {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(later.error().to_string(), "control connection is down");
}

struct HostileCase {
  const char* name;
  std::string bytes;
  bool hang_up;
  std::string reason;
};

TEST(ControlFailures, AHostileServerFailsTheWaitingCallWithAClearReason) {
  const std::string reply = frame_bytes({ControlServerMsg::Response{1, pong()}});
  const std::vector<HostileCase> cases = {
      {"garbage bytes", "garbage, not frames", false, "control connection lost"},
      {"an oversize announcement", header_bytes(MAX_FRAME + 1, CONTROL_RESPONSE), false, "control connection lost"},
      {"a frame cut short", header_bytes(64, CONTROL_RESPONSE) + "short", true, "control connection lost"},
      {"a close in the middle of a reply", reply.substr(0, reply.size() - 3), true, "control connection lost"},
      {"an unknown kind", header_bytes(3, 17) + "abc", false, "control stream desynchronized"},
      {"a response for request id 0", frame_bytes({ControlServerMsg::Response{1, pong()}}).replace(5, 1, "\0"s),
       false, "control stream desynchronized"},
      {"a body shorter than its header", header_bytes(4, CONTROL_RESPONSE) + "abcd", false,
       "control stream desynchronized"},
      {"an event carrying a request id", frame_bytes({ControlServerMsg::Event{overflow(2)}}).replace(5, 1, "\1"),
       false, "control stream desynchronized"},
      {"a reply that is not JSON", header_bytes(14, CONTROL_RESPONSE) + "\1\0\0\0\0\0\0\0\2\0\0\0{]"s, false,
       "control stream desynchronized"},
      {"a second hello", frame_bytes({ControlServerMsg::HelloOk{server_hello_ok()}}), false,
       "control peer re-sent its handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    auto client = open_client(server);
    auto call = start_call(client, read_file("x"));
    EXPECT_EQ(server.read_request_id(), 1u);
    server.send_raw(c.bytes);
    if (c.hang_up) server.hang_up();
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
    EXPECT_EQ(r.error().to_string(), c.reason + " (request 1)");
    auto later = client.call_full(ControlRequest{request::Ping{}}, {});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().to_string(), "control connection is down");
    client.close();
    EXPECT_FALSE(has_reader_thread());
  }
}

TEST(ControlFailures, AFrameThatStopsHalfWayTimesOutAndStillCloses) {
  ScriptedServer server;
  auto client = open_client(server);
  auto call = start_call(client, read_file("x"), 30ms);
  EXPECT_EQ(server.read_request_id(), 1u);
  server.send_raw(header_bytes(64, CONTROL_RESPONSE) + "only a part");
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::TimedOut);
  client.close();  // ends the reader's read of the rest
  EXPECT_FALSE(has_reader_thread());
}

// ---- closing ----

TEST(ControlClose, FailsWaitingCallsEndsTheReaderAndIsCheapTwice) {
  ScriptedServer server;
  auto client = open_client(server);
  auto call = start_ping(client);
  EXPECT_EQ(server.read_request_id(), 1u);
  client.close();
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(r.error().to_string(), "control connection closed by this client (request 1)");
  EXPECT_FALSE(has_reader_thread());
  EXPECT_FALSE(read_frame(server.fd()));  // the server sees the connection end

  client.close();
  auto later = client.call_full(ControlRequest{request::Ping{}}, {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "control connection is down");
}

TEST(ControlClose, LeavesAReaderStuckInTheCallbackBehindInsteadOfBlocking) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  ScriptedServer server;
  auto client = open_client(server, [&entered, released](ControlEvent) {
    entered.set_value();
    released.wait();
  });
  server.push(overflow(1));
  entered.get_future().wait();

  log::Capture capture;
  client.close();
  EXPECT_THAT(capture.messages(log::Level::Debug),
              Contains("control reader did not exit within 500ms; detaching it rather than blocking the caller"));
  release.set_value();
}

// The reader thread blocked in its read must not turn a process's own exit into a crash,
// whether the client is left alone or closed by a static destructor on the way out.
TEST(ControlClose, AProcessExitsWithItsOwnStatusWhileTheReaderIsBlocked) {
  for (bool static_holder : {false, true}) {
    SCOPED_TRACE(static_holder ? "client held by a static" : "client left alone");
    ScriptedServer server;
    server.send_hello_ok();
    UniqueFd client_end = server.take_client_end();
    int request_seen[2];
    ASSERT_EQ(::pipe2(request_seen, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(request_seen[1]);
      auto client = ControlClient::over_unix(std::move(client_end), client_hello(), [](ControlEvent) {});
      if (!client) ::_exit(90);
      static std::optional<ControlClient> holder;
      if (static_holder) holder.emplace(std::move(*client));
      const ControlClient& c = static_holder ? *holder : *client;
      // A caller waits for a reply that never comes, as the reader waits for a frame.
      std::thread([&c] { (void)c.call_full(ControlRequest{request::Ping{}}, {}); }).detach();
      char seen = 0;
      if (::read(request_seen[0], &seen, 1) != 1) ::_exit(91);
      std::exit(3);
    }
    ::close(request_seen[0]);
    client_end.reset();
    EXPECT_EQ(server.read().kind, HELLO);
    EXPECT_EQ(server.read_request_id(), 1u);  // the call is on its way
    EXPECT_EQ(::write(request_seen[1], "r", 1), 1);
    ::close(request_seen[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}

// ---- building blocks ----

TEST(ControlBlocks, ALockWhoseHolderFailedIsReportedPoisoned) {
  clients::Poisonable<int> value(1);
  EXPECT_FALSE(value.lock().poisoned());
  try {
    auto held = value.lock();
    *held = 2;
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto after = value.lock();
  EXPECT_TRUE(after.poisoned());
  EXPECT_EQ(*after, 2);
}

TEST(ControlBlocks, QueuesDeliverInOrderThenReportTheirEnd) {
  auto [in, out] = clients::make_queue<int, clients::Unbounded>();
  EXPECT_EQ(out.recv_until(deadline_after(1ms)).error(), clients::RecvError::TimedOut);
  auto second = in;
  in.send(1);
  second.send(2);
  in.release();
  EXPECT_FALSE(in.send(0));  // a released end sends nothing
  EXPECT_EQ(out.recv(), 1);
  EXPECT_EQ(out.recv(), 2);
  second.release();
  EXPECT_EQ(out.recv(), std::nullopt);
  EXPECT_EQ(out.recv_until(std::nullopt).error(), clients::RecvError::Disconnected);

  auto [slot_in, slot_out] = clients::make_queue<int, clients::OneSlot>();
  EXPECT_TRUE(slot_in.send(1));
  EXPECT_FALSE(slot_in.send(2));
  EXPECT_EQ(slot_out.recv_until(deadline_after(kLong)), 1);
}

TEST(ControlBlocks, AnAdaptiveMutexExcludesContendersThatSpinAndThatSleep) {
  clients::AdaptiveMutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard lock(mu);
        const long seen = counter;
        // Now and then a holder takes long enough for the others to fall asleep.
        if (t == 0 && i % 500 == 0) std::this_thread::sleep_for(2ms);
        counter = seen + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 2000);
}

TEST(ControlBlocks, ADeadlineTooFarToRepresentMeansNoLimit) {
  EXPECT_EQ(deadline_after(std::chrono::nanoseconds::max()), std::nullopt);
  EXPECT_NE(deadline_after(10s), std::nullopt);
}

}  // namespace
}  // namespace wexo::daemon::control
