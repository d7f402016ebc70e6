// The multiplexing control client's calls against a scripted server over a real socket pair:
// request ids and frame kinds, concurrent calls answered out of order, deadlines and
// cancellation, and server errors. The handshake and the events pushed around replies are in
// control_handshake_test.cc; a server that vanishes or misbehaves, closing, and the client's
// building blocks in control_mux_failure_test.cc.
#include "clients/control_mux.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <future>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "control_mux_support.h"
#include "control_support.h"

namespace wexo::clients {
namespace {

using namespace std::literals;
using namespace testing;

// The call succeeded with the path reply `text` and no blob.
void expect_path(Call call, std::string_view text) {
  auto response = call.get();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(get<ReplyOk::Path>(response->reply), text);
  EXPECT_EQ(response->blob, "");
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
  ScriptedControlServer server;
  auto client = open_client(server);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    auto call = start_call(client, c.request, c.blob, kLong);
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
std::vector<Call> start_reads(const ControlMux& client, int count) {
  std::vector<Call> calls;
  for (int i = 0; i < count; ++i) calls.push_back(start_call(client, read_file(std::to_string(i))));
  return calls;
}

// The paths of the next `count` read_file requests, by request id.
std::map<std::uint64_t, std::string> read_paths(ScriptedControlServer& server, int count) {
  std::map<std::uint64_t, std::string> asked;
  for (int i = 0; i < count; ++i) {
    auto got = server.read();
    auto* q = std::get_if<ControlClientMsg::Request>(&got.msg.msg);
    if (q == nullptr) {
      ADD_FAILURE() << "frame of kind " << int{got.kind} << " where a request was expected";
      continue;
    }
    asked[q->req_id] = get<request::ReadFile>(q->request).path;
  }
  return asked;
}

TEST(ControlCalls, ConcurrentCallsAnsweredOutOfOrderEachGetTheirOwnReply) {
  // Answered last first: half one reply a write, then the rest in one write. The replies of one
  // read wake their sleeping calls together, by the calls' bits on a shared word; with more calls
  // than bits, some share a bit, and none may be left asleep.
  constexpr int kCallers = 40;
  ScriptedControlServer server;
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
  ScriptedControlServer server;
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
  ScriptedControlServer server;
  auto client = open_client(server);
  const std::string large(8 << 20, 'x');
  auto big = start_call(client, ControlRequest{request::WriteFile{"/big"}}, large, kLong);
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

TEST(ControlCalls, ALongRequestOverASlowLinkHasItsWholeDeadlineOnceItHasGoneOut) {
  // 8 MiB read 64 KiB every 30 ms: 4 s at the least for the request, twice the calls' deadlines,
  // and a loaded machine only makes it longer. A call queued behind it goes out only after it,
  // written by the first caller, and its deadline too counts from then. The deadlines leave the
  // server two seconds after the last piece to take the rest and answer, which a loaded machine
  // running the sanitizers needs; it answers before it looks at what it got.
  ScriptedControlServer server;
  auto client = open_client(server);
  const std::string large(8 << 20, 'x');
  auto big = start_call(client, ControlRequest{request::WriteFile{"/big"}}, large, 2s);
  for (int queued = 0; queued == 0;) {
    pollfd readable{server.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, -1), 1);
    ASSERT_EQ(::ioctl(server.fd(), FIONREAD, &queued), 0);
  }
  auto behind = start_call(client, read_file("/small"), "", 2s);
  SlowRead read;
  auto got = server.read_slowly(std::size_t{64} << 10, 30ms, &read);
  ASSERT_EQ(got.kind, CONTROL_REQUEST_BLOB) << "the request did not arrive whole";
  EXPECT_EQ(server.read_request_id(), 2u);
  server.respond(2, ok_path("small"));
  server.respond(1, ok_path("big"));
  // What the client did is judged against what the server really did: it answered within half
  // the deadlines of the last piece, and never paused for half the write stall. A loaded machine
  // that held it up longer may see the calls time out instead.
  const bool prompt = std::chrono::steady_clock::now() - read.last < 1s && read.longest_pause < kWriteStall / 2;
  EXPECT_GT(read.took, 2s) << "the request went out faster than the test paced it";
  EXPECT_EQ(got.msg, ControlClientMsg::for_call(1, ControlRequest{request::WriteFile{"/big"}}, large));
  if (!prompt) return;
  expect_path(std::move(behind), "small");
  expect_path(std::move(big), "big");
}

TEST(ControlCalls, AServerThatStopsReadingFailsTheCallAfterTheWriteStall) {
  // The server reads nothing, so the large frame gets no further than the socket's buffers. A
  // part of it went out, so the connection can carry no other.
  ScriptedControlServer server;
  auto client = open_client(server);
  client.write_stall(200ms);
  auto stuck = start_call(client, ControlRequest{request::WriteFile{"/big"}}, std::string(8 << 20, 'x'), kLong);
  const bool ended = stuck.wait_for(kLong) == std::future_status::ready;
  if (!ended) server.hang_up();
  ASSERT_TRUE(ended) << "still writing after the hang guard";
  auto r = stuck.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(r.error().to_string(), "the server stopped reading control request 1: it took nothing more of it for 200ms");
  auto next = client.call_with_deadline(ControlRequest{request::Ping{}}, {}, kLong);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().to_string(), "control connection is down");
}

TEST(ControlCalls, ALongRequestGoesOutToAServerThatReadsItInSmallPieces) {
  // 8 KiB every 40 ms frees the socket's room a little at a time, and the system calls the
  // socket writable again only once most of what it holds has been taken: at this pace, some two
  // seconds, twice the write stall. Every piece the server takes is reading, though, so the
  // request goes out whole.
  ScriptedControlServer server;
  auto client = open_client(server);
  client.write_stall(1s);
  const std::string large(1 << 20, 'x');
  auto call = start_call(client, ControlRequest{request::WriteFile{"/big"}}, large, kLong);
  SlowRead read;
  auto got = server.read_slowly(std::size_t{8} << 10, 40ms, &read);
  if (got.kind == CONTROL_REQUEST_BLOB) server.respond(1, ok_path("big"));
  // The server pauses for a 25th of the write stall; a loaded machine that held it up for half
  // of it may see the call fail.
  if (read.longest_pause >= 500ms) return;
  ASSERT_EQ(got.kind, CONTROL_REQUEST_BLOB) << "the request did not arrive whole";
  EXPECT_EQ(got.msg, ControlClientMsg::for_call(1, ControlRequest{request::WriteFile{"/big"}}, large));
  expect_path(std::move(call), "big");
}

TEST(ControlCalls, APassedDeadlineCancelsTheRequestAndDropsItsLateReply) {
  ScriptedControlServer server;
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

// The body of a frame: its request id, then the JSON's length and the JSON.
std::string body(std::uint64_t id, std::string_view json) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(id >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(json.size() >> (8 * i)));
  return out.append(json);
}

// A reply for nobody costs no more than its bytes: its JSON is not even read, so that one which
// would not decode passes as well.
TEST(ControlCalls, RepliesForUnknownIdsAreDroppedWithTheirBlobs) {
  ScriptedControlServer server;
  auto client = open_client(server);
  auto call = start_call(client, read_file("x"));
  EXPECT_EQ(server.read_request_id(), 1u);
  server.respond(99, ok_path("nobody asked"));
  server.send({ControlServerMsg::ResponseBlob{98, ok_path("nobody either"), "blob"}});
  const std::string unread = body(97, "{]");
  server.send_raw(header_bytes(static_cast<std::uint32_t>(unread.size()), CONTROL_RESPONSE) + unread);
  server.respond(1, ok_path("mine"));
  expect_path(std::move(call), "mine");
  EXPECT_TRUE(client.alive());
}

// Without a callback the events are not read: not even one that would not decode ends the stream.
TEST(ControlCalls, EventsThatNobodyTakesAreSkippedUnread) {
  ScriptedControlServer server;
  auto client = open_client(server, nullptr);
  auto call = start_call(client, read_file("x"));
  EXPECT_EQ(server.read_request_id(), 1u);
  const std::string unread = body(0, "{]");
  server.send_raw(header_bytes(static_cast<std::uint32_t>(unread.size()), CONTROL_EVENT) + unread);
  server.push(overflow(1));
  server.respond(1, ok_path("mine"));
  expect_path(std::move(call), "mine");
  EXPECT_TRUE(client.alive());
}

// A reply whose frame is whole but whose content does not read — not JSON, too deep, a reply
// this client does not know, records that would take more memory than any frame may decode into
// (which cost no more than that bound) — fails its own call saying why, and only that call: the
// stream is still in step, and the next reply reaches its call.
TEST(ControlCalls, AReplyThatDoesNotReadFailsOnlyItsCallSayingWhy) {
  const std::string deep = R"({"ok":{"machine_tree":{"x":)" + std::string(200, '[') + std::string(200, ']') + "}}}";
  // Some 600,000 panes of three bytes each, a whole record every one.
  std::string large = R"({"ok":{"machine_tree":{"panes":[[1])";
  while (large.size() < 2'400'000) large += ",[1]";
  large += "]}}}";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"{]", "the reply to control request 1: key must be a string at line 1 column 2"},
      {deep, "the reply to control request 1 nests deeper than the 127 levels this client reads: recursion limit exceeded "
       "at line 1 column 152"},
      {R"({"ok":{"no_such_reply":1}})", "the reply to control request 1: unknown variant `no_such_reply`"},
      {large, "the reply to control request 1: too large to decode: it would take more than 256 MiB of memory at line 1 "
       "column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 30));
    ScriptedControlServer server;
    auto client = open_client(server);
    auto call = start_call(client, read_file("x"));
    EXPECT_EQ(server.read_request_id(), 1u);
    auto other = start_call(client, read_file("y"));
    EXPECT_EQ(server.read_request_id(), 2u);
    const std::string reply = body(1, c.json);
    server.send_raw(header_bytes(static_cast<std::uint32_t>(reply.size()), CONTROL_RESPONSE) + reply);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    server.respond(2, ok_path("after"));
    expect_path(std::move(other), "after");
    EXPECT_TRUE(client.alive());
  }
}

TEST(ControlCalls, AServerErrorBecomesItsMappedKindWithTheServersText) {
  ScriptedControlServer server;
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

}  // namespace
}  // namespace wexo::clients
