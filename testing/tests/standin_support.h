// Starting the stand-in server in a scratch configuration directory and talking to it over its
// real sockets with the library's codecs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "clocks.h"
#include "protocol/pane/client_msg.h"
#include "protocol/control/control_frame.h"
#include "protocol/pane/daemon_msg.h"

namespace wexo::standin::testing {

namespace fs = std::filesystem;

// A scratch directory under /tmp, short enough for socket paths; removed when destroyed.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The stand-in's executable.
const fs::path& server_exe();

// A server process started on a configuration directory.
class ServerProcess {
 public:
  // Starts `wexo-server --daemon --config-dir DIR` with extra environment entries ("NAME=value").
  static ServerProcess start(const fs::path& dir, std::vector<std::string> env = {});
  ServerProcess(ServerProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), dir_(o.dir_) {}
  ~ServerProcess();

  pid_t pid() const { return pid_; }
  // Waits (with a generous hang guard) until both sockets accept; false when the process ended.
  bool wait_ready();
  // Waits for the process to end; its exit status, or none when the hang guard ran out.
  std::optional<int> wait_exit();
  void terminate();

 private:
  ServerProcess(pid_t pid, fs::path dir) : pid_(pid), dir_(std::move(dir)) {}
  pid_t pid_;
  fs::path dir_;
};

Result<UniqueFd> connect_to(const fs::path& socket);
// Receives block for at most the hang guard.
void guard_reads(int fd);

// ---- pane protocol ----
Result<void> send(int fd, const protocol::ClientMsg& msg);
Result<protocol::DaemonMsg> recv(int fd);

// ---- control protocol ----
class ControlConn {
 public:
  static Result<ControlConn> open(const fs::path& dir, protocol::control::ControlHello hello = {});
  Result<protocol::control::ControlReply> call(protocol::control::ControlRequest request, std::string blob = {});
  // A request given as its JSON text, for the requests that only the stand-in understands.
  Result<protocol::control::ControlReply> call_json(std::string_view request_json);
  // The next pushed event, reading past nothing else.
  Result<protocol::control::ControlEvent> next_event();
  Result<protocol::control::ControlServerMsg> recv();
  int fd() const { return fd_.get(); }
  const protocol::control::ControlHelloOk& hello_ok() const { return hello_ok_; }

 private:
  // The reply to request `id`, keeping the events that come before it.
  Result<protocol::control::ControlReply> reply_to(std::uint64_t id);

  UniqueFd fd_;
  protocol::control::ControlHelloOk hello_ok_;
  std::uint64_t next_id_ = 1;
  std::vector<protocol::control::ControlEvent> events_;
};

std::string read_file(const fs::path& p);

}  // namespace wexo::standin::testing
