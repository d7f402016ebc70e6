// The command layer's connection to one server: the local server on its control socket, or
// another machine's server through a route that the local server relays. It wraps the
// multiplexing client and, when its holder wants them, keeps the events the server pushes in a
// queue, which `ControlEvents` drains in arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/posix.h"
#include "clients/control_client.h"
#include "clients/poisonable.h"
#include "clients/queue.h"
#include "protocol/route.h"

namespace wexo::client::control {

using daemon::control::ControlEvent;
using daemon::control::ControlHello;
using daemon::control::ControlRequest;
using daemon::control::ReplyOk;

// Whether the holder of a connection looks at the events the server pushes.
enum class EventUse : std::uint8_t {
  // Never: each event is dropped as it is read (they come with the replies of calls).
  Ignore,
  // Through `ControlEvents`: every event waits in the queue until taken. While the events queued
  // take more than EVENT_BACKLOG, the reader thread stops reading the socket (the server then
  // waits) and resumes once they have been taken; calls read on regardless.
  Keep,
};

// How much memory queued events may hold (their records and all the records, texts and lists
// they own, as daemon::control::owned_bytes counts it) before the reader thread holds back. A
// holder that has taken a burst of events out may hold as much again while it works through
// them: about twice this in all, whatever the events' shape.
inline constexpr std::size_t EVENT_BACKLOG = std::size_t{32} << 20;

// An event in the queue, with what it counts against EVENT_BACKLOG.
struct QueuedEvent {
  ControlEvent event;
  std::size_t cost = 0;
};
using EventReceiver = clients::Receiver<QueuedEvent, clients::Unbounded>;

class ControlClient {
 public:
  // Connects once to the local server's control socket (256 KiB buffers; a socket owned by a
  // user who is neither us nor root is refused), giving up when the server does not take the
  // connection within the handshake's limit, and runs the handshake. Starts no server and never
  // retries: the path's or the connect's error comes back unchanged.
  static Result<ControlClient> connect(const ControlHello& hello, EventUse events);
  // Asks the local server, on `stream` (connected to its pane socket), to relay the control
  // channel to `target`'s server, then runs the handshake over the same stream. Prompts go to
  // `responders` (by default declined); a refused route returns the negotiation's error with the stream closed.
  static Result<ControlClient> routed_over(UniqueFd stream, daemon::RouteTarget target, const ControlHello& hello,
                                           EventUse events, const daemon::RouteResponders& responders = {});
  // The handshake on a connected stream, with the event queue behind the callback.
  static Result<ControlClient> over_stream(UniqueFd stream, const ControlHello& hello, EventUse events,
                                           std::chrono::nanoseconds handshake_limit = daemon::control::HANDSHAKE_LIMIT);

  ControlClient(ControlClient&&) noexcept = default;
  ControlClient& operator=(ControlClient&&) noexcept = default;
  // Closes the connection, then discards the events nobody took.
  ~ControlClient();

  // The request with its kind's default deadline and no blob; a reply blob is discarded.
  Result<ReplyOk> request(const ControlRequest& request) const;
  // The multiplexing client, for calls that carry or return blobs and for the server's hello.
  const daemon::control::ControlClient& inner() const { return inner_; }

 private:
  friend class ControlEvents;
  // The receiving end, and the events taken from it in a burst on their way to the holder.
  struct Taken {
    EventReceiver receiver;
    std::deque<QueuedEvent> burst;
  };
  using EventQueue = clients::Poisonable<Taken>;
  // What the queued events take, shared with the callback that queues them.
  using Backlog = std::atomic<std::size_t>;

  ControlClient(std::unique_ptr<EventQueue> events, std::shared_ptr<Backlog> backlog,
                daemon::control::ControlClient inner)
      : event_queue_(std::move(events)), backlog_(std::move(backlog)), inner_(std::move(inner)) {}

  // Counts events as taken, and lets the reader thread read again once they take no more than
  // EVENT_BACKLOG.
  void taken(std::size_t cost) const;

  // Declared first so that it is destroyed last, after the connection has been closed.
  std::unique_ptr<EventQueue> event_queue_;
  std::shared_ptr<Backlog> backlog_;
  daemon::control::ControlClient inner_;
};

// Blocking iteration over a connection's pushed events. Any number may be made from one
// connection; they share its queue and take turns waiting on it. The first look at the events
// starts the connection's reader thread. On a connection that ignores events the iteration ends
// at once.
class ControlEvents {
 public:
  explicit ControlEvents(const ControlClient& connection) : connection_(&connection) {}
  // Starts the connection's reader thread unless it runs; the iteration below starts it too, but
  // ends quietly when it cannot, so a holder that must tell that apart from the end of the
  // stream starts it here first.
  Result<void> start() const;
  // The next event, waiting without limit; none once the reader has ended and every event queued
  // before has been taken.
  std::optional<ControlEvent> next();
  // Every event queued now, oldest first, in place of what `into` held; false, without waiting,
  // when there is none. A burst is taken under one lock instead of one lock per event.
  bool ready_all(std::deque<ControlEvent>& into);
  // As `ready_all`, but waits without limit for an event when none is queued; false once the
  // reader has ended and every event queued before has been taken.
  bool next_all(std::deque<ControlEvent>& into);

 private:
  // Starts the reader thread unless it runs; false when it cannot.
  bool flowing() const { return start().has_value(); }
  // Every event queued now in place of what `into` held, waiting for one with `wait`; false when
  // there is none (with `wait`: once the reader has ended and every event has been taken).
  bool take_all(std::deque<ControlEvent>& into, bool wait);

  const ControlClient* connection_;
};

}  // namespace wexo::client::control
