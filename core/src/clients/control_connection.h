// The command layer's connection to one server: the local server on its control socket, or
// another machine's server through a route that the local server relays. It wraps the
// multiplexer (`ControlMux`) and, when its holder wants them, keeps the events the server pushes
// in a queue, which `ControlEvents` drains in arrival order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/posix.h"
#include "clients/control_mux.h"
#include "protocol/route/route.h"

namespace wexo::clients {

// Whether the holder of a connection looks at the events the server pushes.
enum class EventUse : std::uint8_t {
  // Never: each event is dropped as it is read (they come with the replies of calls).
  Ignore,
  // Through `ControlEvents`: every event waits in the queue until taken. While the events queued
  // take more than kEventBacklog, the reader thread stops reading the socket (the server then
  // waits) and resumes once they have been taken; calls read on regardless.
  Keep,
};

// How much memory queued events may hold (their records and all the records, texts and lists
// they own, as protocol::control::owned_bytes counts it) before the reader thread holds back. A
// holder that has taken a burst of events out may hold as much again while it works through
// them: about twice this in all, whatever the events' shape.
inline constexpr std::size_t kEventBacklog = std::size_t{32} << 20;

class ControlConnection {
 public:
  // Connects once to the local server's control socket (256 KiB buffers; a socket owned by a
  // user who is neither us nor root is refused), giving up when the server does not take the
  // connection within the handshake's limit, and runs the handshake. Starts no server and never
  // retries: the path's or the connect's error comes back unchanged.
  static Result<ControlConnection> connect(const protocol::control::ControlHello& hello, EventUse events);
  // Asks the local server, on `stream` (connected to its pane socket), to relay the control
  // channel to `target`'s server, then runs the handshake over the same stream. Prompts go to
  // `responders` (by default declined); a refused route returns the negotiation's error with the stream closed.
  // The negotiation and the handshake each get kHandshakeLimit at most.
  static Result<ControlConnection> routed_over(UniqueFd stream, protocol::RouteTarget target,
                                               const protocol::control::ControlHello& hello, EventUse events,
                                               const protocol::RouteResponders& responders = {});
  // The handshake on a connected stream, with the event queue behind the callback.
  static Result<ControlConnection> over_stream(UniqueFd stream, const protocol::control::ControlHello& hello,
                                               EventUse events,
                                               std::chrono::nanoseconds handshake_limit = kHandshakeLimit);

  ControlConnection(ControlConnection&&) noexcept;
  ControlConnection& operator=(ControlConnection&&) noexcept;
  // Closes the connection, then discards the events nobody took.
  ~ControlConnection();

  // The request with its kind's default deadline and no blob; a reply blob is discarded.
  Result<protocol::control::ReplyOk> request(const protocol::control::ControlRequest& request) const;
  // The multiplexer, for calls that carry or return blobs and for the server's hello.
  const ControlMux& mux() const { return mux_; }

 private:
  friend class ControlEvents;
  // The queue of events on their way to the holder, and what they take, shared with the callback
  // that queues them (control_connection.cc).
  struct EventQueue;
  struct Backlog;

  ControlConnection(std::unique_ptr<EventQueue> events, std::shared_ptr<Backlog> backlog, ControlMux mux);

  // Counts events as taken, and lets the reader thread read again once they take no more than
  // kEventBacklog.
  void taken(std::size_t cost) const;

  // Declared first so that it is destroyed last, after the connection has been closed.
  std::unique_ptr<EventQueue> event_queue_;
  std::shared_ptr<Backlog> backlog_;
  ControlMux mux_;
};

// Blocking iteration over a connection's pushed events. Any number may be made from one
// connection; they share its queue and take turns waiting on it. The first look at the events
// starts the connection's reader thread. On a connection that ignores events the iteration ends
// at once.
class ControlEvents {
 public:
  explicit ControlEvents(const ControlConnection& connection) : connection_(&connection) {}
  // Starts the connection's reader thread unless it runs; the iteration below starts it too, but
  // ends quietly when it cannot, so a holder that must tell that apart from the end of the
  // stream starts it here first.
  Result<void> start() const;
  // The next event, waiting without limit; none once the reader has ended and every event queued
  // before has been taken.
  std::optional<protocol::control::ControlEvent> next();
  // Every event queued now, oldest first, in place of what `into` held; false, without waiting,
  // when there is none. A burst is taken under one lock instead of one lock per event.
  bool ready_all(std::deque<protocol::control::ControlEvent>& into);
  // As `ready_all`, but waits without limit for an event when none is queued; false once the
  // reader has ended and every event queued before has been taken.
  bool next_all(std::deque<protocol::control::ControlEvent>& into);

 private:
  // Starts the reader thread unless it runs; false when it cannot.
  bool flowing() const { return start().has_value(); }
  // Every event queued now in place of what `into` held, waiting for one with `wait`; false when
  // there is none (with `wait`: once the reader has ended and every event has been taken).
  bool take_all(std::deque<protocol::control::ControlEvent>& into, bool wait);

  const ControlConnection* connection_;
};

}  // namespace wexo::clients
