/*
 * Starts a server in a scratch directory and connects the library's control client to it. The
 * client finds its server through WEXO_CONFIG_DIR, which is set for the whole process just around
 * the connect, so nothing else that depends on it should run meanwhile.
 */
#include "control_session_support.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace wexo::standin::testing {
namespace {

protocol::control::ControlHello hello() {
  protocol::control::ControlHello h;
  h.client_token = "wexo-cli-" + std::to_string(::getpid());
  h.client_hostname = "test-host";
  return h;
}

}  // namespace

Result<clients::ControlConnection> connect_client(const fs::path& dir) {
  ::setenv("WEXO_CONFIG_DIR", dir.c_str(), 1);
  auto client = clients::ControlConnection::connect(hello(), clients::EventUse::Keep);
  ::unsetenv("WEXO_CONFIG_DIR");
  return client;
}

// dir is declared before server, so its path exists when the server starts.
Session::Session(std::vector<std::string> env) : server(ServerProcess::start(dir.path(), std::move(env))) {
  ready = server.wait_ready();
  // client stays empty here, so ok() is false.
  if (!ready) return;
  auto c = connect_client(dir.path());
  EXPECT_TRUE(c) << c.error().to_string();
  if (c) client.emplace(std::move(*c));
}

bool Session::logged(const std::string& line) const {
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < until) {
    // The whole log is reread each round, so text written before the call also matches.
    if (read_file(dir.path() / "wexo.log").find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string error_text(const Result<clients::ControlResponse>& r) {
  return r ? "success" : r.error().to_string();
}

}  // namespace wexo::standin::testing
