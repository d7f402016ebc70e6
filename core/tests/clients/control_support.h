// The server side of a control connection, scripted by a test over a real Unix socket pair with
// the server's own codecs: it reads what the client wrote and writes whatever frames (or raw
// bytes) the test asks for.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix.h"
#include "clients/control_mux.h"
#include "protocol/control/control_frame.h"
#include "protocol/frame.h"
#include "slow_read_support.h"

namespace wexo::clients::testing {

using namespace protocol;
using namespace protocol::control;

// The messages the tests exchange, made out of line (control_support.cc): building a reply
// or an event from one alternative instantiates the whole variant's machinery.
ControlHello client_hello();
ControlHelloOk server_hello_ok(std::uint32_t control_version = kControlVersion);
ControlReply ok_path(std::string text);
ControlReply pong();
ControlEvent overflow(std::uint64_t id);
// A watch event reporting these paths.
ControlEvent watched(std::uint64_t id, std::vector<std::string> paths);

// A frame header announcing `len` payload bytes of `kind`.
std::string header_bytes(std::uint32_t len, std::uint8_t kind);

// The raw bytes of a message's frame.
std::string frame_bytes(const ControlServerMsg& msg);

class ScriptedControlServer {
 public:
  ScriptedControlServer();
  // The server side of a connection accepted on a listening socket.
  explicit ScriptedControlServer(UniqueFd accepted);

  // The end the client is given (once).
  UniqueFd take_client_end() { return std::move(client_end_); }
  int fd() const { return server_.get(); }

  void send(const ControlServerMsg& msg);
  void send_hello_ok();
  void send_hello_ok(const ControlHelloOk& ok);
  void respond(std::uint64_t id, ControlReply reply);
  void push(ControlEvent event);
  void send_raw(std::string_view bytes);
  void hang_up() { server_.reset(); }

  // The next frame the client wrote, with its kind, decoded as the server decodes it.
  struct Received {
    std::uint8_t kind = 0;
    ControlClientMsg msg;
  };
  Received read();
  // The same, read as over a slow link: `piece` bytes at a time, with `pause` after each; with
  // `measured`, says there how the reading went.
  Received read_slowly(std::size_t piece, std::chrono::milliseconds pause, SlowRead* measured = nullptr);
  // The next request frame's id (failing the test for any other message).
  std::uint64_t read_request_id();

 private:
  // The message of a frame read, decoded as the server decodes it.
  static Received received(Result<Frame> frame);

  UniqueFd client_end_;
  UniqueFd server_;
};

// A client whose handshake the server has already answered; the server has read the hello. Its
// events go to `on_event`, or nowhere.
ControlMux open_client(ScriptedControlServer& server);
ControlMux open_client(ScriptedControlServer& server, EventCallback on_event);

// The names of this process's threads.
std::vector<std::string> thread_names();

}  // namespace wexo::clients::testing
