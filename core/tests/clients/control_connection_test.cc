// The command layer's connection: reaching the local server's control socket (and refusing a
// socket that belongs to a stranger), a route the local server refuses, requests, and the event
// queue drained through ControlEvents.
#include "clients/control_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control_support.h"
#include "clocks.h"
#include "local_server/housekeeping.h"

namespace wexo::clients {
namespace {

namespace fs = std::filesystem;
using protocol::control::ControlServerMsg;
using namespace testing;
using ::testing::HasSubstr;

std::uint64_t overflow_id(const std::optional<ControlEvent>& e) {
  return e ? get<protocol::control::event::WatchOverflow>(*e).id : 0;
}

// A scratch directory named by WEXO_CONTROL_SOCK's socket for as long as it lives.
class ScratchSocket {
 public:
  ScratchSocket() {
    char tmpl[] = "/tmp/wxc-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    ::setenv(std::string(local_server::kControlSocketEnv).c_str(), path().c_str(), 1);
  }
  ~ScratchSocket() {
    ::unsetenv(std::string(local_server::kControlSocketEnv).c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path path() const { return dir_ / "control.sock"; }
  const fs::path& dir() const { return dir_; }

  // A listening socket at the path.
  UniqueFd listen() const {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path().c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
  }

 private:
  fs::path dir_;
};

TEST(ControlConnection, ConnectWithoutAServerReturnsTheConnectErrorAndStartsNothing) {
  ScratchSocket scratch;
  auto before = thread_names().size();
  auto conn = ControlConnection::connect(client_hello(), EventUse::Keep);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(conn.error().os_code(), ENOENT);
  EXPECT_EQ(thread_names().size(), before);
}

TEST(ControlConnection, RequestsAndEventsOverTheLocalControlSocket) {
  ScratchSocket scratch;
  UniqueFd listener = scratch.listen();
  std::promise<void> hung_up;
  std::thread server_thread([&] {
    ScriptedControlServer server(UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    server.send_hello_ok();
    EXPECT_EQ(server.read().kind, protocol::control::HELLO);
    const auto id = server.read_request_id();
    for (std::uint64_t e = 1; e <= 3; ++e) server.push(overflow(e));
    // A reply blob that `request` does not want.
    server.send({ControlServerMsg::ResponseBlob{id, pong(), "unwanted"}});
    server.hang_up();
    hung_up.set_value();
  });

  auto conn = ControlConnection::connect(client_hello(), EventUse::Keep);
  ASSERT_TRUE(conn) << conn.error().to_string();
  EXPECT_EQ(conn->mux().hello_ok(), server_hello_ok());
  auto reply = conn->request(ControlRequest{protocol::control::request::Ping{}});
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->index(), ReplyOk::Pong);
  hung_up.get_future().wait();
  server_thread.join();

  // Events that came while nobody iterated are all there, in order; then the end, for good.
  ControlEvents events(*conn);
  EXPECT_EQ(overflow_id(events.next()), 1u);
  EXPECT_EQ(overflow_id(ControlEvents(*conn).next()), 2u);  // iterators share the one queue
  EXPECT_EQ(overflow_id(events.next()), 3u);
  EXPECT_EQ(events.next(), std::nullopt);
  EXPECT_EQ(events.next(), std::nullopt);

  auto later = conn->request(ControlRequest{protocol::control::request::Ping{}});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "control connection is down");
}

TEST(ControlConnection, AnIteratorWaitsForTheNextEvent) {
  ScriptedControlServer server;
  server.send_hello_ok();
  auto conn = ControlConnection::over_stream(server.take_client_end(), client_hello(), EventUse::Keep);
  ASSERT_TRUE(conn) << conn.error().to_string();
  auto next = std::async(std::launch::async, [&] { return ControlEvents(*conn).next(); });
  server.push(overflow(7));
  EXPECT_EQ(overflow_id(next.get()), 7u);
}

TEST(ControlConnection, EventsTakenInBurstsWhileTheyArriveAreAllThereInOrder) {
  ScriptedControlServer server;
  server.send_hello_ok();
  auto conn = ControlConnection::over_stream(server.take_client_end(), client_hello(), EventUse::Keep);
  ASSERT_TRUE(conn) << conn.error().to_string();
  constexpr std::uint64_t kCount = 5000;
  std::thread pusher([&] {
    // Frames in writes of varying size, so that bursts of any length reach the queue.
    std::string bytes;
    for (std::uint64_t e = 1; e <= kCount; ++e) {
      bytes += frame_bytes({ControlServerMsg::Event{overflow(e)}});
      if (e % 37 != 0 && e % 5 != 0 && e != kCount) continue;
      const bool sent = ::send(server.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
      EXPECT_TRUE(sent);
      if (!sent) break;
      bytes.clear();
    }
    server.hang_up();
  });
  ControlEvents events(*conn);
  std::deque<ControlEvent> batch;
  std::vector<std::uint64_t> seen;
  for (;;) {
    if (!events.ready_all(batch) && !events.next_all(batch)) break;
    for (const auto& e : batch) seen.push_back(overflow_id(e));
  }
  pusher.join();
  std::vector<std::uint64_t> expected(kCount);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(seen, expected);
  // Once ended, for good.
  EXPECT_FALSE(events.next_all(batch));
  EXPECT_FALSE(events.ready_all(batch));
}

TEST(ControlConnection, AConnectionThatIgnoresEventsKeepsNone) {
  ScriptedControlServer server;
  server.send_hello_ok();
  auto conn = ControlConnection::over_stream(server.take_client_end(), client_hello(), EventUse::Ignore);
  ASSERT_TRUE(conn) << conn.error().to_string();
  std::thread server_thread([&] {
    EXPECT_EQ(server.read().kind, protocol::control::HELLO);
    const auto id = server.read_request_id();
    for (std::uint64_t e = 1; e <= 3; ++e) server.push(overflow(e));
    server.respond(id, pong());
  });
  auto reply = conn->request(ControlRequest{protocol::control::request::Ping{}});
  ASSERT_TRUE(reply) << reply.error().to_string();
  server_thread.join();
  // The events that came before the answer were dropped as they were read; there is nothing to
  // wait for.
  EXPECT_EQ(ControlEvents(*conn).next(), std::nullopt);
}

TEST(ControlConnection, AFullQueueHoldsTheReaderBackButNoAnswerAndLosesNoEvent) {
  // The queue is bounded by the memory its events hold, whatever their shape: a long path, and
  // many empty ones (three bytes of JSON each, a whole string each once read).
  struct Shape {
    const char* what;
    ControlEvent event;
    std::size_t held;  // at least what the event holds once read
  };
  constexpr std::size_t kPaths = 100'000;
  const std::vector<Shape> shapes = {
      {"one path of 1 MiB", watched(1, {std::string(std::size_t{1} << 20, 'p')}), std::size_t{1} << 20},
      {"100,000 empty paths", watched(1, std::vector<std::string>(kPaths)), kPaths * sizeof(std::string)},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    ScriptedControlServer server;
    server.send_hello_ok();
    auto conn = ControlConnection::over_stream(server.take_client_end(), client_hello(), EventUse::Keep);
    ASSERT_TRUE(conn) << conn.error().to_string();
    ControlEvents events(*conn);
    ASSERT_TRUE(events.start());
    // Three times what the queue may hold, then the answer to a call.
    const std::size_t count = 3 * kEventBacklog / shape.held;
    const std::string bytes = frame_bytes({ControlServerMsg::Event{shape.event}});
    std::atomic<std::size_t> pushed{0};
    std::thread pusher([&] {
      for (std::size_t i = 0; i < count; ++i, ++pushed) server.send_raw(bytes);
      EXPECT_EQ(server.read().kind, protocol::control::HELLO);
      server.respond(server.read_request_id(), pong());
    });
    // Until the pushing stands still: nobody reads any more.
    std::size_t seen = pushed;
    for (int still = 0, i = 0; still < 5 && seen < count && i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t now = pushed;
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    // What the queue may hold, the event that crossed the bound, and what the socket buffers hold.
    EXPECT_LE(seen * shape.held, kEventBacklog + 4 * std::max(shape.held, bytes.size()));

    // A call reads on, through the rest of the events, to its answer. Its deadline is a hang
    // guard: decoding the events ahead of the answer is no quick work under the sanitizers.
    auto reply = conn->mux().call_with_deadline(ControlRequest{protocol::control::request::Ping{}}, {},
                                                  hang_guard(std::chrono::seconds(60)));
    ASSERT_TRUE(reply) << reply.error().to_string();
    pusher.join();
    std::size_t got = 0;
    std::deque<ControlEvent> batch;
    while (got < count && events.next_all(batch)) got += batch.size();
    EXPECT_EQ(got, count);
  }
}

TEST(ControlConnection, DroppingTheConnectionWhileEventsStillArriveIsHarmless) {
  ScriptedControlServer server;
  server.send_hello_ok();
  auto conn = ControlConnection::over_stream(server.take_client_end(), client_hello(), EventUse::Keep);
  ASSERT_TRUE(conn) << conn.error().to_string();
  std::thread pusher([&] {
    for (std::uint64_t e = 1; e <= 2000; ++e) {
      std::string bytes = frame_bytes({ControlServerMsg::Event{overflow(e)}});
      if (::send(server.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
  });
  conn = fail(ErrorKind::Other, "dropped");
  pusher.join();
}

TEST(ControlConnection, ARefusedRouteReturnsItsErrorAndClosesTheStream) {
  ScriptedControlServer local;
  ASSERT_TRUE(protocol::write_frame(local.fd(), protocol::ROUTE_ACK, R"({"ok":false,"error":"no route to h"})"));
  records::NativeSshSpec spec;
  spec.host = "h";
  spec.port = 22;
  spec.user = "u";
  auto conn = ControlConnection::routed_over(local.take_client_end(), protocol::RouteTarget{spec}, client_hello(),
                                             EventUse::Keep);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), ErrorKind::Other);
  EXPECT_EQ(conn.error().to_string(), "no route to h");

  auto asked = protocol::read_frame(local.fd());
  ASSERT_TRUE(asked) << asked.error().to_string();
  EXPECT_EQ(asked->kind, protocol::ROUTE_REQUEST);
  EXPECT_THAT(asked->payload, HasSubstr(R"("server_command":null,"channel":"control","action":"forward"})"));
  EXPECT_FALSE(protocol::read_frame(local.fd()));  // the stream was closed
}

// The control socket may sit in a shared temporary directory under a predictable name, so a
// socket that another user (not root) listens on is refused rather than trusted.
TEST(ControlConnection, RefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  constexpr uid_t kNobody = 65534;
  ScratchSocket scratch;
  ::chmod(scratch.dir().c_str(), 0777);
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(90);
    UniqueFd listener = scratch.listen();
    if (::write(ready[1], "r", 1) != 1) ::_exit(91);
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    char c;
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto conn = ControlConnection::connect(client_hello(), EventUse::Keep);
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_THAT(conn.error().to_string(), HasSubstr("refusing the server socket"));
  EXPECT_THAT(conn.error().to_string(), HasSubstr("uid 65534"));
}

}  // namespace
}  // namespace wexo::clients
