/*
 * Runs a scripted peer for the pane client on a thread of its own and builds the raw frames it
 * answers with. The constructor listens before that thread starts, so a client can connect as soon
 * as the object exists; serve() then takes one connection, records its requests and writes the
 * reply after the first. The records are filled without a lock, so the accessors go through
 * finish(), which joins the thread before anything is handed out. That also closes a connection
 * the script keeps open, so a test reads what it wants from the stream first.
 */
#include "pane_client_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/debug.h"
#include "protocol/route/route.h"

namespace wexo::clients::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string outcome(const Result<void>& r) {
  return r ? "ok" : std::string(kind_name(r.error().kind())) + ": " + r.error().to_string();
}

std::string header(std::uint32_t len, std::uint8_t kind) {
  // Four length bytes, lowest first, then the kind: header(10, 40) is 0a 00 00 00 28. The length
  // counts the payload alone, without these five bytes.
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

// A message of one alternative.
template <class T>
DaemonMsg message(T alt) {
  return {DaemonMsg::Variant(std::move(alt))};
}

DaemonMsg spawned(std::uint64_t pane_id) { return message(DaemonMsg::Spawned{pane_id}); }
DaemonMsg size_msg(WinSize size) { return message(DaemonMsg::Size{size}); }
DaemonMsg snapshot(std::string bytes) { return message(DaemonMsg::Snapshot{std::move(bytes)}); }
DaemonMsg output(std::string bytes) { return message(DaemonMsg::Output{std::move(bytes)}); }
DaemonMsg pane_list() { return message(DaemonMsg::PaneList{}); }
DaemonMsg input_ack(std::uint64_t pane_id) { return message(DaemonMsg::InputAck{pane_id}); }
DaemonMsg procs_msg() { return message(DaemonMsg::Procs{}); }
DaemonMsg version_msg(std::string build, std::string instance) {
  return message(DaemonMsg::Version{{7, std::move(build), {}, std::move(instance)}});
}
DaemonMsg refusal(std::string text) { return message(DaemonMsg::Error{std::move(text)}); }

PaneClient ssh_routed_client() {
  NativeSshSpec spec;
  spec.user = "ci";
  spec.host = "build.example";
  spec.port = 22;
  return PaneClient::routed(RouteTarget{spec});
}

::testing::AssertionResult is_msg(const Result<DaemonMsg>& got, const DaemonMsg& want) {
  if (got && *got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read " << (got ? debug(*got) : "error: " + got.error().to_string())
                                       << ", expected " << debug(want);
}

ScriptedPaneServer::ScriptedPaneServer(Script script) : script_(std::move(script)), wake_(*make_pipe()) {
  // mkdtemp fills in the X's in place, so the template has to be a writable array. The socket path
  // comes to 27 characters, which fits the small fixed array sun_path.
  char tmpl[] = "/tmp/wxp-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  dir_ = tmpl;
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path().c_str());
  EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener_.get(), 4), 0);
  // Started last, since serve() uses the listener, the pipe and the script at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedPaneServer::~ScriptedPaneServer() {
  // The thread must be joined before the members it uses go away; destroying a joinable
  // std::thread would end the process.
  finish();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

PaneClient ScriptedPaneServer::client() const {
  PaneClient c = PaneClient::at(path());
  c.answer_wait(300ms);
  return c;
}

const std::vector<Frame>& ScriptedPaneServer::frames() {
  finish();
  return frames_;
}

const SlowRead& ScriptedPaneServer::slow_read() {
  finish();
  return slow_read_;
}

std::optional<ClientMsg> ScriptedPaneServer::request(std::size_t i) {
  if (i >= frames().size()) return std::nullopt;
  // frames() above has joined the thread, so frames_ can be read directly. A missing frame and one
  // that does not decode both give nullopt.
  auto msg = ClientMsg::from_frame(frames_[i].kind, frames_[i].payload);
  if (!msg) return std::nullopt;
  return std::move(*msg);
}

void ScriptedPaneServer::finish() {
  // Makes repeated calls harmless: a second set_value on the promise would throw.
  if (!thread_.joinable()) return;
  release_.set_value();
  // Wakes a script still waiting for a client that never came (a test that failed early).
  (void)write_all(wake_.write.get(), "x");
  thread_.join();
}

void ScriptedPaneServer::serve() {
  // A client that connected before the test ended is queued on the listener, which then reads
  // as ready before the wake-up.
  pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  // With both descriptors ready the client is still served; the wake-up alone ends the script with
  // no frames.
  if (!(fds[0].revents & POLLIN)) return;
  UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return;
  // With requests = 0 nothing is read and the reply is not sent either, as it follows the first
  // request.
  for (int i = 0; i < script_.requests; ++i) {
    auto frame = i == 0 && script_.piece > 0 ? read_frame_slowly(conn.get(), script_.piece, script_.pause, &slow_read_)
                                              : read_frame(conn.get());
    if (!frame) break;
    frames_.push_back(std::move(*frame));
    if (i == 0 && !script_.reply.empty()) (void)send_all(conn.get(), as_bytes(script_.reply));
  }
  // conn closes when this function returns, so waiting here is what holds the connection open.
  if (!script_.close) release_.get_future().wait();
}

}  // namespace wexo::clients::testing
