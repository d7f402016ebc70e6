// The pane client against a scripted server on a real Unix socket: what it accepts as each
// request's answer, the server's refusals, silence, answers of the wrong kind, broken frames,
// and the message stream of a session with the bytes that arrived behind its first answer.
#include "clients/pane_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame.h"
#include "protocol/route.h"

namespace wexo::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const WinSize kSize{120, 30, 8, 16};

std::string header(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string bytes_of(const DaemonMsg& m) {
  const Frame f = m.to_frame();
  return header(static_cast<std::uint32_t>(f.payload.size()), f.kind) + f.payload;
}

// What the scripted server does with one accepted connection: it reads the client's request,
// decoded as a server decodes it, and then writes what the script says.
struct Script {
  std::string reply;  // raw bytes written after the first request
  bool close = true;  // then close the connection (else keep it open until the test ends)
  int requests = 1;   // requests read in all (the rest after the reply)
};

// A server at a socket path in a scratch directory that serves one connection by a script.
class ScriptedServer {
 public:
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    char tmpl[] = "/tmp/wxp-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path().c_str());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    finish();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path path() const { return dir_ / "daemon.sock"; }
  PaneClient client() const {
    PaneClient c = PaneClient::at(path());
    c.answer_wait(300ms);
    return c;
  }
  // Waits for the script to end; the frames it read.
  const std::vector<Frame>& frames() {
    finish();
    return frames_;
  }
  // The i-th request read, decoded as a server decodes it.
  std::optional<ClientMsg> request(std::size_t i = 0) {
    if (i >= frames().size()) return std::nullopt;
    auto msg = ClientMsg::from_frame(frames_[i].kind, frames_[i].payload);
    if (!msg) return std::nullopt;
    return std::move(*msg);
  }
  const fs::path& dir() const { return dir_; }
  // Ends a connection that the script keeps open.
  void finish() {
    if (!thread_.joinable()) return;
    release_.set_value();
    // Wakes a script still waiting for a client that never came (a test that failed early).
    (void)write_all(wake_.write.get(), "x");
    thread_.join();
  }

 private:
  void serve() {
    // A client that connected before the test ended is queued on the listener, which then reads
    // as ready before the wake-up.
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    if (!(fds[0].revents & POLLIN)) return;
    UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) return;
    for (int i = 0; i < script_.requests; ++i) {
      auto frame = read_frame(conn.get());
      if (!frame) break;
      frames_.push_back(std::move(*frame));
      if (i == 0 && !script_.reply.empty()) (void)send_all(conn.get(), as_bytes(script_.reply));
    }
    if (!script_.close) release_.get_future().wait();
  }

  Script script_;
  fs::path dir_;
  UniqueFd listener_;
  Pipe wake_ = *make_pipe();
  std::vector<Frame> frames_;
  std::promise<void> release_;
  std::thread thread_;
};

DaemonMsg output(std::string bytes) { return {DaemonMsg::Output{std::move(bytes)}}; }
DaemonMsg refusal(std::string text) { return {DaemonMsg::Error{std::move(text)}}; }

std::string outcome(const Result<void>& r) { return r ? "ok" : std::string(kind_name(r.error().kind())) + ": " + r.error().to_string(); }
template <class T>
std::string outcome(const Result<T>& r) { return r ? "ok" : std::string(kind_name(r.error().kind())) + ": " + r.error().to_string(); }

// ---- the plain requests: one answer each ----

struct Plain {
  const char* name;
  std::function<std::string(const PaneClient&)> op;
  Script script;
  std::string expected;  // "ok", or the error's kind and text
};

const std::string kSizeMsg = bytes_of({DaemonMsg::Size{kSize}});
const std::string kSizeDebug = "Size(WinSize { cols: 120, rows: 30, cell_w: 8, cell_h: 16 })";

std::string list(const PaneClient& c) { return outcome(c.list()); }
std::string version(const PaneClient& c) { return outcome(c.version()); }
std::string procs(const PaneClient& c) { return outcome(c.procs(5)); }
std::string send_input(const PaneClient& c) { return outcome(c.send_input(5, "x")); }
std::string hand_off(const PaneClient& c) { return outcome(c.hand_off("/usr/bin/wexo-server")); }

const Plain kPlain[] = {
    {"list_answered", list, {bytes_of({DaemonMsg::PaneList{}})}, "ok"},
    {"list_by_output", list, {bytes_of(output("hi"))},
     "invalid data: unexpected daemon reply to List: Output([104, 105])"},
    {"list_refused", list, {bytes_of(refusal("busy"))}, "other error: busy"},
    {"version_answered", version, {bytes_of({DaemonMsg::Version{{7, "b", {}, "i"}}})}, "ok"},
    {"version_wrong_kind", version, {kSizeMsg}, "invalid data: unexpected daemon reply to Version: " + kSizeDebug},
    {"version_closed", version, {}, "unexpected end of file: failed to fill whole buffer"},
    {"version_cut", version, {header(10, 40) + "{\"pro"}, "unexpected end of file: failed to fill whole buffer"},
    {"version_undecodable", version, {header(3, 40) + "{x}"}, "invalid data: key must be a string at line 1 column 2"},
    {"version_unknown_kind", version, {header(0, 99)}, "invalid data: unknown DaemonMsg kind 99"},
    {"version_oversize", version, {header(MAX_FRAME + 1, 40)}, "invalid data: frame payload exceeds MAX_FRAME"},
    {"version_silent", version, {"", false}, "timed out: no answer to Version within 300ms"},
    {"procs_answered", procs, {bytes_of({DaemonMsg::Procs{}})}, "ok"},
    {"procs_refused", procs, {bytes_of(refusal("no pane 5"))}, "other error: no pane 5"},
    {"procs_wrong_kind", procs, {kSizeMsg}, "invalid data: unexpected daemon reply to QueryProcs: " + kSizeDebug},
    {"input_acknowledged", send_input, {bytes_of({DaemonMsg::InputAck{5}})}, "ok"},
    {"input_refused", send_input, {bytes_of(refusal("no pane 5"))}, "other error: no pane 5"},
    {"input_wrong_kind", send_input, {kSizeMsg}, "invalid data: unexpected daemon reply to SendInput: " + kSizeDebug},
    {"input_silent", send_input, {"", false}, "timed out: no answer to SendInput within 300ms"},
    // A server that takes the hand-off goes away: no answer, or none that can be read, is success.
    {"handoff_closed", hand_off, {}, "ok"},
    {"handoff_silent", hand_off, {"", false}, "ok"},
    {"handoff_cut", hand_off, {header(10, 8) + "\"no"}, "ok"},
    {"handoff_undecodable", hand_off, {header(2, 8) + "no"}, "ok"},
    {"handoff_refused", hand_off, {bytes_of(refusal("cannot restart in place"))}, "other error: cannot restart in place"},
    {"handoff_wrong_kind", hand_off, {kSizeMsg}, "invalid data: unexpected daemon reply to Handoff: " + kSizeDebug},
};

class PlainRequests : public ::testing::TestWithParam<Plain> {};

TEST_P(PlainRequests, TakeTheirAnswerOrFailClearly) {
  ScriptedServer server(GetParam().script);
  EXPECT_EQ(GetParam().op(server.client()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainRequests, ::testing::ValuesIn(kPlain),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaneClient, RequestsCarryTheirArgumentsAsTheServerReadsThem) {
  ScriptedServer input({bytes_of({DaemonMsg::InputAck{5}})});
  ASSERT_TRUE(input.client().send_input(5, std::string("a\0\xff", 3)));
  auto request = input.request();
  ASSERT_TRUE(request);
  auto* sent = std::get_if<ClientMsg::SendInput>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->pane_id, 5u);
  EXPECT_EQ(sent->bytes, std::string("a\0\xff", 3));

  ScriptedServer handoff({});
  ASSERT_TRUE(handoff.client().hand_off("/opt/wexo/wexo-server"));
  request = handoff.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<ClientMsg::Handoff>(request->msg).path, "/opt/wexo/wexo-server");
}

TEST(PaneClient, KillWritesItsRequestAndReadsNothing) {
  // The server never answers and keeps the connection: the kill returns anyway.
  ScriptedServer server({"", false});
  ASSERT_TRUE(server.client().kill(404));
  auto request = server.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<ClientMsg::Kill>(request->msg).pane_id, 404u);
}

// WEXO_CONFIG_DIR names a directory for as long as this lives.
class ConfigDirEnv {
 public:
  explicit ConfigDirEnv(const fs::path& dir) { ::setenv("WEXO_CONFIG_DIR", dir.c_str(), 1); }
  ~ConfigDirEnv() { ::unsetenv("WEXO_CONFIG_DIR"); }
};

RouteTarget ssh_target() {
  NativeSshSpec spec;
  spec.user = "ci";
  spec.host = "build.example";
  spec.port = 22;
  return RouteTarget{spec};
}

TEST(PaneClient, TheLocalServerIsThePaneSocketOfTheConfigurationDirectory) {
  ScriptedServer server({bytes_of({DaemonMsg::Version{{7, "b", {}, "i"}}})});
  ConfigDirEnv env(server.dir());
  auto v = PaneClient::local().version();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->instance, "i");
}

TEST(PaneClient, ARoutedClientAsksForThePaneChannelThenSpeaksThroughIt) {
  const std::string ack = R"({"ok":true,"link":"ssh:ci@build.example:22","action":"forward"})";
  ScriptedServer server({header(static_cast<std::uint32_t>(ack.size()), ROUTE_ACK) + ack +
                             bytes_of({DaemonMsg::Version{{7, "remote", {}, "r"}}}),
                         true, 2});
  ConfigDirEnv env(server.dir());
  auto v = PaneClient::routed(ssh_target()).version();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->build, "remote");
  const auto& frames = server.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, ROUTE_REQUEST);
  EXPECT_TRUE(frames[0].payload.ends_with(R"(,"server_command":null,"channel":"pane","action":"forward"})"))
      << frames[0].payload;
  EXPECT_TRUE(std::holds_alternative<ClientMsg::Version>(server.request(1)->msg));
}

TEST(PaneClient, ARefusedRouteIsTheNegotiationsError) {
  const std::string ack = R"({"ok":false,"error":"no link to build.example"})";
  ScriptedServer server({header(static_cast<std::uint32_t>(ack.size()), ROUTE_ACK) + ack});
  ConfigDirEnv env(server.dir());
  EXPECT_EQ(outcome(PaneClient::routed(ssh_target()).list()), "other error: no link to build.example");
}

TEST(PaneClient, NothingListeningIsTheConnectError) {
  auto r = PaneClient::at("/tmp/wexo-no-such-dir/daemon.sock").version();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

// ---- spawn ----

// A session's reads fail after a while instead of hanging a test whose bytes went missing.
void guard(PaneSession& s) {
  timeval tv{10, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TEST(PaneSpawn, BytesBehindTheAnswerStayForTheStream) {
  ScriptedServer server({bytes_of({DaemonMsg::Spawned{42}}) + bytes_of(output("one")) + bytes_of(output("two")),
                         false});
  SpawnOptions o;
  o.cwd = "/w";
  o.size = kSize;
  o.owner = "me";
  auto session = server.client().spawn(o);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->pane_id(), 42u);
  guard(*session);
  EXPECT_EQ(session->recv(), output("one"));
  EXPECT_EQ(session->recv(), output("two"));
  server.finish();
  auto end = session->recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(end.error().to_string(), "the daemon closed the pane connection");

  // An owner needs the spawn's full record; nothing asks for a restore or clipboard writes.
  auto request = server.request();
  ASSERT_TRUE(request);
  auto* sent = std::get_if<ClientMsg::Spawn>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->spawn, (OwnedSpawn{fs::path("/w"), kSize, std::nullopt, "me", std::nullopt, std::nullopt, false}));
}

TEST(PaneSpawn, ARefusalSilenceOrAnotherMessageFails) {
  const std::pair<Script, std::string> cases[] = {
      {{bytes_of(refusal("no such directory"))}, "other error: daemon refused Spawn: no such directory"},
      {{"", false}, "timed out: no answer to Spawn within 300ms"},
      {{bytes_of(output("x"))}, "invalid data: unexpected daemon reply to Spawn: Output([120])"},
      {{}, "unexpected end of file: the daemon closed the pane connection"},
      {{header(4, 1) + "4"}, "unexpected end of file: the daemon closed the pane connection"},
      {{header(MAX_FRAME + 1, 1)}, "invalid data: frame payload exceeds MAX_FRAME"},
  };
  for (const auto& [script, expected] : cases) {
    ScriptedServer server(script);
    EXPECT_EQ(outcome(server.client().spawn({std::nullopt, kSize, std::nullopt, std::nullopt, std::nullopt})),
              expected);
  }
  // The wait is written in whole seconds when it has no fraction.
  ScriptedServer silent({"", false});
  auto r = PaneClient::at(silent.path()).answer_wait(1s).spawn({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no answer to Spawn within 1s");
}

// ---- observe ----

long recv_timeout_usec(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  return tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(PaneObserve, AFirstMessageOtherThanARefusalIsTheStreamsFirst) {
  const DaemonMsg snapshot{DaemonMsg::Snapshot{"$ ls\r\n"}};
  ScriptedServer server({bytes_of(snapshot), false});
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->pane_id(), 7u);
  guard(*session);
  EXPECT_EQ(session->recv(), snapshot);
  auto request = server.request();
  ASSERT_TRUE(request);
  auto* sent = std::get_if<ClientMsg::Observe>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->pane_id, 7u);
  EXPECT_EQ(sent->size, kSize);
}

TEST(PaneObserve, SilenceIsAcceptanceAndLeavesNoTimeOutBehind) {
  ScriptedServer server({"", false});
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(recv_timeout_usec(session->fd()), 0);
  EXPECT_EQ(recv_timeout_usec(session->output().fd()), 0);
}

TEST(PaneObserve, APartialHeaderAtTheEndOfTheWaitIsAcceptanceAndItsFrameFollows) {
  const std::string snap = bytes_of({DaemonMsg::Snapshot{"x"}});
  ScriptedServer server({snap.substr(0, 3), false});
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->output().buffered(), snap.substr(0, 3));
}

TEST(PaneObserve, RefusalsAndAnEarlyCloseFail) {
  const std::pair<Script, std::string> cases[] = {
      {{bytes_of(refusal("no pane 7"))}, "other error: daemon refused Observe: no pane 7"},
      {{header(2, 8) + "no"}, "other error: daemon refused Observe for pane 7"},
      {{header(9, 8) + "\"no"}, "other error: daemon refused Observe for pane 7"},
      {{}, "unexpected end of file: the daemon closed the connection without answering Observe for pane 7"},
      {{"\x01\x00"}, "unexpected end of file: the daemon closed the connection without answering Observe for pane 7"},
  };
  for (const auto& [script, expected] : cases) {
    ScriptedServer server(script);
    EXPECT_EQ(outcome(server.client().observe(7, kSize)), expected);
  }
}

// ---- the session's stream and its endings ----

TEST(PaneSession, DetachAndKillSendTheirRequestOnTheSessionAndClose) {
  for (bool kill : {false, true}) {
    ScriptedServer server({bytes_of({DaemonMsg::Spawned{9}}), false, 2});
    auto session = server.client().spawn({std::nullopt, kSize, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(kill ? std::move(*session).kill() : std::move(*session).detach());
    EXPECT_EQ(session->fd(), -1);
    EXPECT_EQ(session->output().fd(), -1);
    auto last = server.request(1);
    ASSERT_TRUE(last);
    if (kill) {
      ASSERT_TRUE(std::holds_alternative<ClientMsg::Kill>(last->msg));
      EXPECT_EQ(std::get<ClientMsg::Kill>(last->msg).pane_id, 9u);
    } else {
      EXPECT_TRUE(std::holds_alternative<ClientMsg::Detach>(last->msg));
    }
  }
}

TEST(PaneOutput, AnOversizeAnnouncementIsRefusedWithTheBufferKept) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  PaneOutput out(UniqueFd(fds[0]), {});
  const std::string big = header(MAX_FRAME + 1, 3);
  ASSERT_TRUE(send_all(server.get(), as_bytes(big)));
  auto r = out.recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(r.error().to_string(), "frame payload exceeds MAX_FRAME");
  EXPECT_EQ(out.buffered(), big);
  // A frame of exactly the largest size is read.
  const std::string largest = header(MAX_FRAME, 3);
  PaneOutput out2(UniqueFd(), largest);
  EXPECT_NE(out2.recv().error().to_string(), "frame payload exceeds MAX_FRAME");
}

TEST(PaneOutput, AnOversizeLengthIsRefusedBeforeTheKindArrives) {
  // Only the four length bytes, then the end of the stream: the length alone decides.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  PaneOutput out(UniqueFd(fds[0]), {});
  const std::string length = header(MAX_FRAME + 1, 3).substr(0, 4);
  ASSERT_TRUE(send_all(server.get(), as_bytes(length)));
  ::shutdown(server.get(), SHUT_WR);
  auto r = out.recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(r.error().to_string(), "frame payload exceeds MAX_FRAME");
  EXPECT_EQ(out.buffered(), length);
}

TEST(PaneOutput, FramesSplitAcrossReadsAndManyInOneReadComeOutWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  timeval tv{10, 0};
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  PaneOutput out(UniqueFd(fds[0]), {});
  // A frame larger than one read, then two small ones in the same write.
  const std::string large(3 * RECV_CHUNK + 17, 'x');
  const std::string wire = bytes_of(output(large)) + bytes_of(output("a")) + bytes_of(output("b"));
  std::thread writer([&] {
    (void)send_all(server.get(), as_bytes(wire));
    server.reset();
  });
  EXPECT_EQ(out.recv(), output(large));
  EXPECT_EQ(out.recv(), output("a"));
  EXPECT_EQ(out.recv(), output("b"));
  writer.join();
  EXPECT_EQ(out.recv().error().to_string(), "the daemon closed the pane connection");
}

}  // namespace
}  // namespace wexo::daemon
