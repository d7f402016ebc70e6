// A pane server scripted by a test over a real Unix socket, and the messages it answers with: the
// messages are made, framed and compared out of line (pane_client_support.cc), since each use of a
// message variant's converting constructor or comparison instantiates all its alternatives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix.h"
#include "clients/pane_client.h"
#include "protocol/pane/client_msg.h"
#include "protocol/frame.h"
#include "slow_read_support.h"

namespace wexo::clients::testing {

using namespace protocol;
using namespace records;

inline const WinSize kSize{120, 30, 8, 16};

// "ok", or the error's kind and text.
std::string outcome(const Result<void>& r);
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : std::string(kind_name(r.error().kind())) + ": " + r.error().to_string();
}

// A frame header announcing `len` payload bytes of `kind`.
std::string header(std::uint32_t len, std::uint8_t kind);
std::span<const std::uint8_t> as_bytes(const std::string& s);
// The raw bytes of a message's frame.
std::string bytes_of(const DaemonMsg& m);

DaemonMsg spawned(std::uint64_t pane_id);
DaemonMsg size_msg(WinSize size);
DaemonMsg snapshot(std::string bytes);
DaemonMsg output(std::string bytes);
DaemonMsg pane_list();
DaemonMsg input_ack(std::uint64_t pane_id);
DaemonMsg procs_msg();
DaemonMsg version_msg(std::string build, std::string instance);
DaemonMsg refusal(std::string text);

// A client routed through this machine's server to ci@build.example:22 over SSH.
PaneClient ssh_routed_client();

// Whether a read message is `want`, with both in their debug form when not.
::testing::AssertionResult is_msg(const Result<DaemonMsg>& got, const DaemonMsg& want);

// What the scripted server does with one accepted connection: it reads the client's request,
// decoded as a server decodes it, and then writes what the script says.
struct Script {
  std::string reply;  // raw bytes written after the first request
  bool close = true;  // then close the connection (else keep it open until the test ends)
  int requests = 1;   // requests read in all (the rest after the reply)
  // With a piece, the first request is read as over a slow link: that many bytes at a time, with
  // `pause` after each.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
};

// A server at a socket path in a scratch directory that serves one connection by a script.
class ScriptedPaneServer {
 public:
  explicit ScriptedPaneServer(Script script);
  ~ScriptedPaneServer();

  std::filesystem::path path() const { return dir_ / "daemon.sock"; }
  // A client of this server that waits 300ms for an answer.
  PaneClient client() const;
  // Waits for the script to end; the frames it read.
  const std::vector<Frame>& frames();
  // Waits for the script to end; how the first request's slow read went.
  const SlowRead& slow_read();
  // The i-th request read, decoded as a server decodes it.
  std::optional<ClientMsg> request(std::size_t i = 0);
  const std::filesystem::path& dir() const { return dir_; }
  // Ends a connection that the script keeps open.
  void finish();

 private:
  void serve();

  Script script_;
  std::filesystem::path dir_;
  UniqueFd listener_;
  Pipe wake_;
  std::vector<Frame> frames_;
  SlowRead slow_read_;
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace wexo::clients::testing
