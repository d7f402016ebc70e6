// The pane-protocol client: every operation opens a connection of its own to one server (this
// machine's, one at a given socket path, or another machine's through a route relayed by this
// machine's server), sends one request and reads its answer. `spawn` and `observe` keep their
// connection open as a `PaneSession` that streams the pane's messages. Everything runs on the
// caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "base/posix.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/pane/pane_connect.h"
#include "protocol/route/route.h"
#include "records/pane_info.h"
#include "records/shell_spec.h"
#include "records/winsize.h"

namespace wexo::protocol {
struct ClientMsg;
}  // namespace wexo::protocol

namespace wexo::clients {

// How long the client waits on a server at each step of a request: for the connection (and the
// route's negotiation), counted from before the connect; for the server to take more of the
// request while it is written, counted from the last byte it took, so that a long request (a
// megabyte of input over a slow link) goes out whole however long that takes, while a server
// that stops reading fails it; and for the whole answer, however its bytes are spread out,
// counted from when the request has gone out. A spawn that is not answered within it fails, an
// observation that is not refused within it counts as accepted, and a hand-off that is not
// answered counts as taken. The plain requests (list, processes, version, input) fail after it
// too, instead of waiting forever on a server that took the request and went silent or answers
// a byte at a time.
inline constexpr std::chrono::milliseconds kAnswerWait{15000};

// The message stream of one pane connection: a descriptor of the connection's own and the bytes
// received but not yet returned as messages.
class PaneOutput {
 public:
  PaneOutput() = default;
  PaneOutput(UniqueFd reader, std::string buffered) : reader_(std::move(reader)), buffer_(std::move(buffered)) {}

  // The next message of the connection, by `deadline` when there is one: once it passes before
  // the whole message is in, fails with TimedOut "no whole message within the time allowed",
  // keeping what came of it for the next call. Fails with the read's own error and the buffer
  // untouched; with UnexpectedEof "the daemon closed the pane connection" when the stream ends,
  // also inside a frame; with InvalidData "frame payload exceeds MAX_FRAME" for a frame announced
  // longer than 64 MiB (the buffer untouched); or with the message's decoding error.
  Result<protocol::DaemonMsg> recv(Deadline deadline = std::nullopt);
  // The same, ended early by silence between messages: while no byte of the next message is in,
  // a read waits at most `quiet`, and a pause that long fails with TimedOut and an empty
  // `buffered()`. Once a message has begun, it is known to be incomplete: its reads wait for the
  // rest until `deadline` (however the bytes are spread out, with pauses of any length), and a
  // message still incomplete then fails with TimedOut and its bytes in `buffered()`.
  Result<protocol::DaemonMsg> recv_paced(std::chrono::milliseconds quiet, Deadline deadline);

  int fd() const { return reader_.get(); }
  // Bytes received and not yet returned.
  const std::string& buffered() const { return buffer_; }

 private:
  friend class PaneSession;
  // Reads at most `max` more bytes into the buffer, waiting no longer than `deadline`: false at
  // the end of the stream.
  Result<bool> fill(std::size_t max, Deadline deadline);
  // `recv` and `recv_paced`: each read waits until `deadline`, and no longer than `quiet` when
  // that is given and no byte of the next message is in.
  Result<protocol::DaemonMsg> next(Deadline deadline, std::optional<std::chrono::milliseconds> quiet);

  UniqueFd reader_;
  std::string buffer_;
};

// An open connection bound to one pane. Dropping it closes the connection without a word; the
// server sees the client go away.
class PaneSession {
 public:
  PaneSession(PaneSession&&) noexcept = default;
  PaneSession& operator=(PaneSession&&) noexcept = default;

  // Asks the server to kill the pane, then closes the connection. Only the write's failure is
  // returned; no answer is read.
  Result<void> kill() &&;
  // Tells the server this observer leaves (the pane keeps running), then closes the connection.
  Result<void> detach() &&;

  // Waits for the answer to a request the caller has sent on `stream` (`label` names it, for
  // pane `pane_id`): a refusal comes as the server's Error message; any other first message, or
  // nothing by `deadline`, counts as acceptance, and what arrived stays for `recv`. A refusal
  // that has begun to arrive must be whole by the deadline too. A first answer announced longer
  // than MAX_FRAME fails as soon as its length is in, as `recv` would fail on it.
  static Result<PaneSession> checked(UniqueFd stream, std::string_view label, std::uint64_t pane_id,
                                     Deadline deadline);

  std::uint64_t pane_id() const { return pane_id_; }
  PaneOutput& output() { return output_; }
  Result<protocol::DaemonMsg> recv(Deadline deadline = std::nullopt) { return output_.recv(deadline); }
  Result<protocol::DaemonMsg> recv_paced(std::chrono::milliseconds quiet, Deadline deadline) {
    return output_.recv_paced(quiet, deadline);
  }
  int fd() const { return stream_.get(); }

 private:
  friend class PaneClient;
  PaneSession(PaneOutput output, std::uint64_t pane_id, UniqueFd stream)
      : output_(std::move(output)), pane_id_(pane_id), stream_(std::move(stream)) {}
  Result<void> send_and_close(const protocol::ClientMsg& msg);

  PaneOutput output_;
  std::uint64_t pane_id_ = 0;
  UniqueFd stream_;
};

struct SpawnOptions {
  std::optional<std::filesystem::path> cwd;
  records::WinSize size;
  std::optional<records::ShellSpec> shell;
  std::optional<std::string> owner;
  std::optional<std::string> workspace;
};

class PaneClient {
 public:
  // This machine's server on its pane socket.
  static PaneClient local() { return PaneClient(LocalServer{}); }
  // The server listening at `path`.
  static PaneClient at(std::filesystem::path path) { return PaneClient(SocketTarget{std::move(path)}); }
  // Another machine's server, reached through this machine's server; each operation negotiates
  // the route for the pane channel, answering prompts with `responders`.
  static PaneClient routed(protocol::RouteTarget target, protocol::RouteResponders responders = {}) {
    return PaneClient(RoutedTarget{std::move(target), std::move(responders)});
  }

  // The wait at each step of a request (kAnswerWait unless changed; zero waits without limit).
  PaneClient& answer_wait(std::chrono::milliseconds wait) {
    wait_ = wait;
    return *this;
  }
  // A context for every failure to connect to the server's socket (not for a route's
  // negotiation after it): what a caller is to be told when the server cannot be reached. A
  // server that is another user's is told as that alone (`local_server::unreachable`).
  PaneClient& unreachable(std::string context) {
    unreachable_ = std::move(context);
    return *this;
  }

  Result<std::vector<records::PaneInfo>> list() const;
  Result<PaneSession> spawn(const SpawnOptions& options) const;
  Result<PaneSession> observe(std::uint64_t pane_id, records::WinSize size) const;
  Result<void> send_input(std::uint64_t pane_id, std::string_view bytes) const;
  Result<protocol::PaneProcs> procs(std::uint64_t pane_id) const;
  Result<records::DaemonVersion> version() const;
  // Gives the server the executable that is to take over from it. No answer, or one that cannot
  // be read, counts as taken; a refusal fails with the server's text.
  Result<void> hand_off(std::string_view executable) const;
  // Sends the kill request on a connection of its own and closes it; reads no answer.
  Result<void> kill(std::uint64_t pane_id) const;

  // A connection to the target, negotiated through the route for a routed target; the connect
  // gives up at `deadline`.
  Result<UniqueFd> open(Deadline deadline = std::nullopt) const;

 private:
  // The server the client talks to.
  struct LocalServer {};
  struct SocketTarget {
    std::filesystem::path path;
  };
  struct RoutedTarget {
    protocol::RouteTarget target;
    protocol::RouteResponders responders;
  };
  using PaneTarget = std::variant<LocalServer, SocketTarget, RoutedTarget>;

  explicit PaneClient(PaneTarget target) : target_(std::move(target)) {}
  // When a step that begins now is due: the answer wait from now, none when it is zero.
  Deadline answer_deadline() const;
  // Writes `request` (named `label`) on `fd`; the server may pause in reading it for the answer
  // wait at most.
  Result<void> send_request(int fd, const protocol::ClientMsg& request, std::string_view label) const;
  // Sends `request` on a new connection and reads its one answer; the connect, and then the
  // whole answer once the request has gone out, are due within the answer wait.
  Result<protocol::DaemonMsg> ask(const protocol::ClientMsg& request, std::string_view label) const;

  PaneTarget target_;
  std::chrono::milliseconds wait_ = kAnswerWait;
  std::string unreachable_;  // none when empty
};

}  // namespace wexo::clients
