// A stand-in server with one client of the library's control connection, for the tests of that
// connection over the server's real control socket.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/control_connection.h"
#include "standin_support.h"

namespace wexo::standin::testing {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;
using clients::ControlConnection;
using clients::ControlEvents;
using Clock = std::chrono::steady_clock;

// Only against hangs: nothing in these tests comes near it.
inline constexpr auto kHangGuard = hang_guard(std::chrono::seconds(60));

// The library's own connect to the control socket of the server in `dir`.
Result<ControlConnection> connect_client(const fs::path& dir);

// A stand-in server started with extra environment entries, and one client connected to it.
struct Session {
  explicit Session(std::vector<std::string> env = {});
  bool ok() const { return ready && client.has_value(); }

  // Waits until the server's log holds `line`; false when the hang guard ran out.
  bool logged(const std::string& line) const;

  ScratchDir dir;
  ServerProcess server;
  bool ready = false;
  std::optional<ControlConnection> client;
};

std::string error_text(const Result<clients::ControlResponse>& r);

}  // namespace wexo::standin::testing
