// The multiplexing control client when things go wrong, against a scripted server over a real
// socket pair: a server that vanishes or misbehaves, closing, a process that exits while the
// reader is blocked, and the locks, queues and deadlines the client is built from.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/deadline.h"
#include "base/log.h"
#include "clients/control_mux.h"
#include "base/queue.h"
#include "clients/futex_internal.h"
#include "clients/poisonable_internal.h"
#include "control_mux_support.h"
#include "control_support.h"

namespace wexo::clients {
namespace {

using namespace std::literals;
using namespace testing;

// ---- a server that vanishes or misbehaves ----

TEST(ControlFailures, AVanishingServerFailsEveryWaitingCall) {
  ScriptedControlServer server;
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
  EXPECT_EQ(messages, (std::vector<std::string>{"control connection lost (request 1)", "control connection lost (request 2)"}));

  EXPECT_FALSE(client.alive());
  auto later = client.call_full(ControlRequest{request::Ping{}}, {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(later.error().to_string(), "control connection is down");
}

// A connection read only while a call waits (no reader thread, as a command that only makes calls
// keeps it) learns that the server has gone from the next call's write: that call fails as the
// calls waiting then would, and the calls after it as on any connection that is down. The write
// used to fail the call with the system's "Broken pipe".
TEST(ControlFailures, AServerGoneBetweenCallsFailsTheNextCallsWriteAsALostConnection) {
  ScriptedControlServer server;
  server.send_hello_ok();
  auto client =
      ControlMux::over_unix(server.take_client_end(), client_hello(), {}, kHandshakeLimit, ReaderStart::OnDemand);
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(server.read().kind, HELLO);
  auto first = start_ping(*client);
  server.respond(server.read_request_id(), pong());
  ASSERT_TRUE(first.get());
  server.hang_up();

  auto next = client->call_full(ControlRequest{request::Ping{}}, {});
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), ErrorKind::ConnectionReset);
  EXPECT_EQ(next.error().to_string(), "control connection lost (request 2)");
  EXPECT_FALSE(client->alive());
  auto later = client->call_full(ControlRequest{request::Ping{}}, {});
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
      {"a second hello", frame_bytes({ControlServerMsg::HelloOk{server_hello_ok()}}), false,
       "control peer re-sent its handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedControlServer server;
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
  ScriptedControlServer server;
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
  ScriptedControlServer server;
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
  ScriptedControlServer server;
  auto client = open_client(server, [&entered, released](ControlEvent) {
    entered.set_value();
    released.wait();
  });
  server.push(overflow(1));
  entered.get_future().wait();

  log::Capture capture;
  client.close();
  const auto lines = capture.messages(log::Level::Debug);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "control reader did not exit within 500ms; detaching it rather than blocking the caller"),
            lines.end())
      << ::testing::PrintToString(lines);
  release.set_value();
  // Once its callback returns, the detached reader ends on its own (and is gone before the next
  // test forks a process that would find its memory).
  for (int i = 0; has_reader_thread(); ++i) {
    ASSERT_LT(i, 3000) << "the detached reader never ended";
    std::this_thread::sleep_for(10ms);
  }
}

// The reader thread blocked in its read must not turn a process's own exit into a crash,
// whether the client is left alone or closed by a static destructor on the way out.
TEST(ControlClose, AProcessExitsWithItsOwnStatusWhileTheReaderIsBlocked) {
  for (bool static_holder : {false, true}) {
    SCOPED_TRACE(static_holder ? "client held by a static" : "client left alone");
    ScriptedControlServer server;
    server.send_hello_ok();
    UniqueFd client_end = server.take_client_end();
    int request_seen[2];
    ASSERT_EQ(::pipe2(request_seen, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(request_seen[1]);
      auto client = ControlMux::over_unix(std::move(client_end), client_hello(), [](ControlEvent) {});
      if (!client) ::_exit(90);
      static std::optional<ControlMux> holder;
      if (static_holder) holder.emplace(std::move(*client));
      const ControlMux& c = static_holder ? *holder : *client;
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
  Poisonable<int> value(1);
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
  auto [in, out] = make_queue<int, Unbounded>();
  EXPECT_EQ(out.recv_until(deadline_after(1ms)).error(), RecvError::TimedOut);
  auto second = in;
  in.send(1);
  second.send(2);
  in.release();
  EXPECT_FALSE(in.send(0));  // a released end sends nothing
  EXPECT_EQ(out.recv(), 1);
  EXPECT_EQ(out.recv(), 2);
  second.release();
  EXPECT_EQ(out.recv(), std::nullopt);
  EXPECT_EQ(out.recv_until(std::nullopt).error(), RecvError::Disconnected);

  auto [slot_in, slot_out] = make_queue<int, OneSlot>();
  EXPECT_TRUE(slot_in.send(1));
  EXPECT_FALSE(slot_in.send(2));
  EXPECT_EQ(slot_out.recv_until(deadline_after(kLong)), 1);
}

TEST(ControlBlocks, AnAdaptiveMutexExcludesContendersThatSpinAndThatSleep) {
  AdaptiveMutex mu;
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
}  // namespace wexo::clients
