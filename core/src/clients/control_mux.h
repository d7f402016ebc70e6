// One control connection multiplexed among any number of calls. The hello handshake opens it; then
// each call takes its own request id, sends its frame and waits for its own reply with a deadline.
// Every server frame is read by one thread at a time (a waiting call, or the reader thread when
// no call waits), which hands each reply to the call waiting for its id and each pushed event to
// a callback. The reader thread starts with the connection, or only when the holder first wants
// the events (a short-lived command then never starts a thread). The multiplexer knows nothing of
// socket addresses or routes: it is given a connected stream (`ControlConnection` makes one).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::clients {

// What a successful call returns: the reply and the bytes of a blob reply (empty otherwise).
struct ControlResponse {
  protocol::control::ReplyOk reply;
  std::string blob;
};

// Called once per pushed event, in arrival order, on the thread that read it: the reader thread,
// or a call waiting for its reply. No reply is delivered while it runs, so it must not wait for
// one. Without one, the events are skipped unread.
using EventCallback = std::function<void(protocol::control::ControlEvent)>;
// Whether the holder of the events has room for more now. While it has none the reader thread
// reads nothing from the socket, so that the server waits instead of the holder's memory growing;
// a waiting call still reads (and hands over the events it meets), so that no reply waits for
// the holder. The holder calls `room_made` once it has room again.
using EventRoom = std::function<bool()>;

// When the reader thread starts: with the connection, or at the first `start_reader`. Until it runs,
// the events that come with the replies reach the callback as the calls read them; the others
// wait in the socket.
enum class ReaderStart : std::uint8_t { AtOnce, OnDemand };

// The reader thread's name; Linux refuses names over 15 bytes.
inline constexpr const char* kReaderThreadName = "wexo-ctl-reader";
// How long `close` waits for the reader thread before leaving it to end on its own.
inline constexpr std::chrono::milliseconds kClosePatience{500};
// How long the handshake waits for the server's answer. A peer that accepts the connection and
// never answers must not hang the caller.
inline constexpr std::chrono::seconds kHandshakeLimit{10};
// How long a frame waits for the server to take more of it. A call's deadline is for its reply,
// counted once its request has gone out: a long request over a slow link takes as long as the
// link needs, and a server that takes nothing of it for this long fails the call instead.
inline constexpr std::chrono::seconds kWriteStall{15};

class ControlMux {
 public:
  // Sends `hello` on `socket` (which the multiplexer owns from now on), waits for the server's
  // HELLO_OK for `handshake_limit` at most, checks its control version and starts the reader
  // thread (with `ReaderStart::OnDemand`, leaves that to `start_reader`). On failure every
  // descriptor is closed and `on_event` released without being called.
  // With `room`, the reader thread holds back while the holder has no room for events.
  static Result<ControlMux> over_unix(UniqueFd socket, const protocol::control::ControlHello& hello,
                                      EventCallback on_event,
                                      std::chrono::nanoseconds handshake_limit = kHandshakeLimit,
                                      ReaderStart start = ReaderStart::AtOnce, EventRoom room = {});

  ControlMux(ControlMux&&) noexcept;
  ControlMux& operator=(ControlMux&&) noexcept;
  // Closes the connection when the holder has not.
  ~ControlMux();

  // The server's answer to the hello.
  const protocol::control::ControlHelloOk& hello_ok() const;
  // False once the connection is down: later calls fail at once.
  bool alive() const;
  // Why the stream ended when this client ended it for a frame it refused (one it could not
  // decode, of a kind it does not know, or a second handshake answer): unlike the server closing
  // the connection, that loses what the server sends after it. None otherwise.
  std::optional<Error> refusal() const;

  // A call with the request kind's default deadline.
  Result<ControlResponse> call_full(const protocol::control::ControlRequest& request, std::string_view blob) const;
  // Sends the request (with `blob` when not empty) and waits for its reply until `deadline` has
  // passed since the request went out in full; then a CONTROL_CANCEL is sent and the call fails
  // as TimedOut. A server that takes nothing of the request for the write stall fails the call
  // (and the connection, which then holds a part of a frame), also as TimedOut.
  Result<ControlResponse> call_with_deadline(const protocol::control::ControlRequest& request, std::string_view blob,
                                             std::chrono::nanoseconds deadline) const;

  // The longest pause in the server's reading of a frame, for the frames queued from now on
  // (kWriteStall unless changed).
  void write_stall(std::chrono::nanoseconds stall) const;

  // Starts the reader thread unless it has been started already; a connection that has ended
  // starts none (its callback has been let go). Fails when the thread could not be created.
  Result<void> start_reader() const;
  // Tells a reader thread held back for want of room for events to look again.
  void room_made() const;

  // Fails every waiting call, shuts the connection down and waits for the reader thread for
  // kClosePatience at most, detaching it after that. Later calls fail; a second close is cheap.
  void close() const;

 private:
  // The state that the calls and the reader thread share, and where this handle keeps the reader
  // thread (control_mux_internal.h).
  struct State;
  struct ReaderSlot;

  explicit ControlMux(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::unique_ptr<ReaderSlot> reader_;
};

}  // namespace wexo::clients
