// The server side of a control connection, scripted by a test over a real Unix socket pair with
// the server's own codecs: it reads what the client wrote and writes whatever frames (or raw
// bytes) the test asks for.
#pragma once

#include <dirent.h>
#include <sys/socket.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix.h"
#include "clients/control_client.h"
#include "protocol/control_frame.h"
#include "protocol/frame.h"

namespace wexo::daemon::control::testing {

inline ControlHello client_hello() { return ControlHello{CONTROL_VERSION, std::nullopt, "wexo-cli-7", "box", false}; }

inline ControlHelloOk server_hello_ok(std::uint32_t control_version = CONTROL_VERSION) {
  ControlHelloOk ok;
  ok.control_version = control_version;
  ok.protocol_version = 6;
  ok.build = "B";
  ok.home = "/home/u";
  ok.instance = "i1";
  return ok;
}

inline ControlReply ok_path(std::string text) { return ControlReply{ReplyOk(std::in_place_index<ReplyOk::Path>, std::move(text))}; }
inline ControlReply pong() { return ControlReply{ReplyOk(std::in_place_index<ReplyOk::Pong>)}; }
inline ControlEvent overflow(std::uint64_t id) { return ControlEvent{event::WatchOverflow{id}}; }

// A frame header announcing `len` payload bytes of `kind`.
inline std::string header_bytes(std::uint32_t len, std::uint8_t kind) {
  return {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
          static_cast<char>(len >> 24), static_cast<char>(kind)};
}

// The raw bytes of a message's frame.
inline std::string frame_bytes(const ControlServerMsg& msg) {
  auto frame = msg.to_frame();
  EXPECT_TRUE(frame) << frame.error().to_string();
  if (!frame) return {};
  return header_bytes(static_cast<std::uint32_t>(frame->payload.size()), frame->kind) + frame->payload;
}

class ScriptedServer {
 public:
  ScriptedServer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair failed";
    client_end_.reset(fds[0]);
    server_.reset(fds[1]);
  }
  // The server side of a connection accepted on a listening socket.
  explicit ScriptedServer(UniqueFd accepted) : server_(std::move(accepted)) {}

  // The end the client is given (once).
  UniqueFd take_client_end() { return std::move(client_end_); }
  int fd() const { return server_.get(); }

  void send(const ControlServerMsg& msg) { send_raw(frame_bytes(msg)); }
  void send_hello_ok(const ControlHelloOk& ok = server_hello_ok()) { send({ControlServerMsg::HelloOk{ok}}); }
  void respond(std::uint64_t id, ControlReply reply) { send({ControlServerMsg::Response{id, std::move(reply)}}); }
  void push(ControlEvent event) { send({ControlServerMsg::Event{std::move(event)}}); }
  void send_raw(std::string_view bytes) {
    ASSERT_EQ(::send(server_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void hang_up() { server_.reset(); }

  // The next frame the client wrote, with its kind, decoded as the server decodes it.
  struct Received {
    std::uint8_t kind = 0;
    ControlClientMsg msg;
  };
  Received read() {
    auto frame = read_frame(server_.get());
    EXPECT_TRUE(frame) << frame.error().to_string();
    if (!frame) return {};
    const std::uint8_t kind = frame->kind;
    auto msg = ControlClientMsg::from_frame(kind, std::move(frame->payload));
    EXPECT_TRUE(msg) << msg.error().to_string();
    if (!msg) return {};
    return {kind, std::move(*msg)};
  }
  // The next request frame's id (failing the test for any other message).
  std::uint64_t read_request_id() {
    Received r = read();
    if (auto* q = std::get_if<ControlClientMsg::Request>(&r.msg.msg)) return q->req_id;
    if (auto* b = std::get_if<ControlClientMsg::RequestBlob>(&r.msg.msg)) return b->req_id;
    ADD_FAILURE() << "expected a request, got kind " << int{r.kind};
    return 0;
  }

 private:
  UniqueFd client_end_;
  UniqueFd server_;
};

// A client whose handshake the server has already answered; the server has read the hello.
inline ControlClient open_client(ScriptedServer& server, EventCallback on_event = [](ControlEvent) {}) {
  server.send_hello_ok();
  auto client = ControlClient::over_unix(server.take_client_end(), client_hello(), std::move(on_event));
  if (!client) {
    ADD_FAILURE() << client.error().to_string();
    std::abort();
  }
  auto hello = server.read();
  EXPECT_EQ(hello.kind, HELLO);
  return std::move(*client);
}

// The names of this process's threads.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace wexo::daemon::control::testing
