/*
 * Plays the server's side of a control connection by hand, over a socket pair or an accepted
 * socket. Replies and events are encoded by frame_bytes and leave through send_raw, which tests
 * also use directly for malformed bytes. Frames from the client are decoded in received, which
 * records a test failure and returns an empty result when one does not read. A client is opened
 * against the server with the handshake already answered, so the test's first read finds its first
 * request.
 */
#include "control_support.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "protocol/pane/pane_connect.h"

namespace wexo::clients::testing {

ControlHello client_hello() { return ControlHello{kControlVersion, std::nullopt, "wexo-cli-7", "box", false}; }

ControlHelloOk server_hello_ok(std::uint32_t control_version) {
  ControlHelloOk ok;
  ok.control_version = control_version;
  ok.protocol_version = 6;
  ok.build = "B";
  ok.home = "/home/u";
  ok.instance = "i1";
  return ok;
}

ControlReply ok_path(std::string text) { return ControlReply{ReplyOk(std::in_place_index<ReplyOk::Path>, std::move(text))}; }
ControlReply pong() { return ControlReply{ReplyOk(std::in_place_index<ReplyOk::Pong>)}; }
ControlEvent overflow(std::uint64_t id) { return ControlEvent{event::WatchOverflow{id}}; }
ControlEvent watched(std::uint64_t id, std::vector<std::string> paths) {
  return ControlEvent{event::Watch{id, std::move(paths)}};
}

// The length goes out lowest byte first, then the kind: a length of 64 gives 64, 0, 0, 0. It
// counts the payload without these five bytes, and nothing compares it with what follows, so tests
// can announce lengths that are untrue.
std::string header_bytes(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}

std::string frame_bytes(const ControlServerMsg& msg) {
  auto frame = msg.to_frame();
  EXPECT_TRUE(frame) << frame.error().to_string();
  if (!frame) return {};
  return header_bytes(static_cast<std::uint32_t>(frame->payload.size()), frame->kind) + frame->payload;
}

ScriptedControlServer::ScriptedControlServer() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair failed";
  client_end_.reset(fds[0]);
  server_.reset(fds[1]);
  // The room a connection to the server's socket asks for: how much of a long request the
  // socket holds, and so how long a slow reader takes to drain it, is then as with a real one.
  int size = protocol::kSocketBufferBytes;
  // Set on the client's end, since it is the sender's buffer that holds a request the server has
  // not read.
  if (::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) ADD_FAILURE() << "SO_SNDBUF failed";
}

ScriptedControlServer::ScriptedControlServer(UniqueFd accepted) : server_(std::move(accepted)) {}

void ScriptedControlServer::send(const ControlServerMsg& msg) { send_raw(frame_bytes(msg)); }
void ScriptedControlServer::send_hello_ok() { send_hello_ok(server_hello_ok()); }
void ScriptedControlServer::send_hello_ok(const ControlHelloOk& ok) { send({ControlServerMsg::HelloOk{ok}}); }
void ScriptedControlServer::respond(std::uint64_t id, ControlReply reply) {
  send({ControlServerMsg::Response{id, std::move(reply)}});
}
void ScriptedControlServer::push(ControlEvent event) { send({ControlServerMsg::Event{std::move(event)}}); }
void ScriptedControlServer::send_raw(std::string_view bytes) {
  // With MSG_NOSIGNAL a client that has closed makes the send fail here instead of ending the test
  // process with SIGPIPE. The assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(::send(server_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

ScriptedControlServer::Received ScriptedControlServer::read() { return received(read_frame(server_.get())); }

ScriptedControlServer::Received ScriptedControlServer::read_slowly(std::size_t piece, std::chrono::milliseconds pause,
                                                                   SlowRead* measured) {
  return received(read_frame_slowly(server_.get(), piece, pause, measured));
}

ScriptedControlServer::Received ScriptedControlServer::received(Result<Frame> frame) {
  EXPECT_TRUE(frame) << frame.error().to_string();
  if (!frame) return {};
  const std::uint8_t kind = frame->kind;
  auto msg = ControlClientMsg::from_frame(kind, std::move(frame->payload));
  EXPECT_TRUE(msg) << msg.error().to_string();
  if (!msg) return {};
  return {kind, std::move(*msg)};
}

std::uint64_t ScriptedControlServer::read_request_id() {
  // Requests with and without a blob both count; another kind, such as a cancel, fails the test
  // and yields 0, while the client numbers its requests from 1.
  Received r = read();
  if (auto* q = std::get_if<ControlClientMsg::Request>(&r.msg.msg)) return q->req_id;
  if (auto* b = std::get_if<ControlClientMsg::RequestBlob>(&r.msg.msg)) return b->req_id;
  ADD_FAILURE() << "expected a request, got kind " << int{r.kind};
  return 0;
}

ControlMux open_client(ScriptedControlServer& server) {
  return open_client(server, [](ControlEvent) {});
}

ControlMux open_client(ScriptedControlServer& server, EventCallback on_event) {
  // Sent first because both ends run on this thread: nobody could answer while over_unix waits for
  // the handshake. The reply sits in the socket until the client reads it.
  server.send_hello_ok();
  auto client = ControlMux::over_unix(server.take_client_end(), client_hello(), std::move(on_event));
  if (!client) {
    ADD_FAILURE() << client.error().to_string();
    std::abort();
  }
  // Takes the client's hello off the stream, or the test's first read would get it instead of a
  // request.
  auto hello = server.read();
  EXPECT_EQ(hello.kind, HELLO);
  return std::move(*client);
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open; its name is then added as an empty
    // string. Linux keeps at most 15 characters of a thread's name, so a longer one would not
    // match.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace wexo::clients::testing
