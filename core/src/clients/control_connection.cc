#include "clients/control_connection.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "base/deadline.h"
#include "base/queue.h"
#include "clients/poisonable_internal.h"
#include "local_server/housekeeping.h"
#include "protocol/pane/pane_connect.h"

namespace wexo::clients {

using protocol::control::ControlEvent;
using protocol::control::ControlHello;
using protocol::control::ControlRequest;
using protocol::control::ReplyOk;

namespace {

// An event in the queue, with what it counts against kEventBacklog.
struct QueuedEvent {
  ControlEvent event;
  std::size_t cost = 0;
};

// The receiving end, and the events taken from it in a burst on their way to the holder.
struct Taken {
  Receiver<QueuedEvent, Unbounded> receiver;
  std::deque<QueuedEvent> burst;
};

}  // namespace

struct ControlConnection::EventQueue : Poisonable<Taken> {
  using Poisonable::Poisonable;
};

// What the queued events take.
struct ControlConnection::Backlog {
  std::atomic<std::size_t> bytes{0};
};

ControlConnection::ControlConnection(std::unique_ptr<EventQueue> events, std::shared_ptr<Backlog> backlog,
                                     ControlMux mux)
    : event_queue_(std::move(events)), backlog_(std::move(backlog)), mux_(std::move(mux)) {}

ControlConnection::ControlConnection(ControlConnection&&) noexcept = default;
ControlConnection& ControlConnection::operator=(ControlConnection&&) noexcept = default;

Result<ControlConnection> ControlConnection::connect(const ControlHello& hello, EventUse events) {
  auto path = WEXO_TRY(local_server::control_socket_path());
  // The same connect (and peer check) as the pane socket: both may live in a shared temporary
  // directory under a predictable name. A server that never takes the connection (its queue of
  // pending connections full) gets as long as one that never answers the handshake.
  const auto deadline = deadline_after(kHandshakeLimit);
  UniqueFd stream = WEXO_TRY(protocol::connect_to(path, deadline));
  return over_stream(std::move(stream), hello, events);
}

Result<ControlConnection> ControlConnection::routed_over(UniqueFd stream, protocol::RouteTarget target,
                                                         const ControlHello& hello, EventUse events,
                                                         const protocol::RouteResponders& responders) {
  const protocol::RouteHeader header{std::move(target), std::nullopt, protocol::RouteChannel::Control,
                                   protocol::RouteAction::Forward};
  // The negotiation is held to the handshake's limit, as the handshake after it is: a local
  // server that takes the route request and never acknowledges it costs the caller that long.
  WEXO_TRY(protocol::negotiate(stream.get(), header, responders, deadline_after(kHandshakeLimit)));
  return over_stream(std::move(stream), hello, events);
}

Result<ControlConnection> ControlConnection::over_stream(UniqueFd stream, const ControlHello& hello, EventUse events,
                                                         std::chrono::nanoseconds handshake_limit) {
  auto [events_in, events_out] = make_queue<QueuedEvent, Unbounded>();
  auto queue = std::make_unique<EventQueue>(Taken{std::move(events_out), {}});
  auto backlog = std::make_shared<Backlog>();
  // The stream owns the callback and lets it go when it ends, which ends the iteration. The reader
  // thread starts with the first look at the events: a command that only makes calls starts none.
  EventCallback on_event;
  EventRoom room;
  if (events == EventUse::Keep) {
    on_event = [in = std::move(events_in), backlog](ControlEvent event) mutable {
      // What the event takes in the queue once decoded, not the bytes it came in: those may be
      // ten times fewer (an empty path is three bytes of JSON and a 32-byte string).
      const std::size_t cost = sizeof(QueuedEvent) + owned_bytes(event);
      // Counted before it is queued, so that the count is never short of what the queue holds.
      backlog->bytes.fetch_add(cost);
      if (!in.send(QueuedEvent{std::move(event), cost})) backlog->bytes.fetch_sub(cost);
    };
    room = [backlog] { return backlog->bytes.load() <= kEventBacklog; };
  } else {
    // Nobody will look: the queue ends at once, and the events are skipped as they are read.
    events_in.release();
  }
  auto mux = WEXO_TRY(ControlMux::over_unix(std::move(stream), hello, std::move(on_event), handshake_limit,
                                            ReaderStart::OnDemand, std::move(room)));
  return ControlConnection(std::move(queue), std::move(backlog), std::move(mux));
}

void ControlConnection::taken(std::size_t cost) const {
  if (cost == 0) return;
  const std::size_t before = backlog_->bytes.fetch_sub(cost);
  if (before > kEventBacklog && before - cost <= kEventBacklog) mux_.room_made();
}

ControlConnection::~ControlConnection() { mux_.close(); }

Result<ReplyOk> ControlConnection::request(const ControlRequest& request) const {
  auto response = WEXO_TRY(mux_.call_full(request, {}));
  return std::move(response.reply);
}

// A reader that cannot start leaves nobody to end the queue: the iteration ends on its own then.
Result<void> ControlEvents::start() const { return connection_->mux_.start_reader(); }

std::optional<ControlEvent> ControlEvents::next() {
  if (!flowing()) return std::nullopt;
  std::optional<QueuedEvent> queued;
  {
    auto queue = connection_->event_queue_->lock();
    if (queue.poisoned()) return std::nullopt;
    queued = queue->receiver.recv();
  }
  if (!queued) return std::nullopt;
  connection_->taken(queued->cost);
  return std::move(queued->event);
}

namespace {

// Moves a burst's events into `into`, in place of what it held; what they cost.
std::size_t hand_over(std::deque<QueuedEvent>& burst, std::deque<ControlEvent>& into) {
  into.clear();
  std::size_t cost = 0;
  for (QueuedEvent& q : burst) {
    cost += q.cost;
    into.push_back(std::move(q.event));
  }
  burst.clear();
  return cost;
}

}  // namespace

bool ControlEvents::take_all(std::deque<ControlEvent>& into, bool wait) {
  std::size_t cost = 0;
  {
    auto queue = connection_->event_queue_->lock();
    if (queue.poisoned() || !queue->receiver.recv_all(queue->burst, wait)) return false;
    cost = hand_over(queue->burst, into);
  }
  connection_->taken(cost);
  return true;
}

bool ControlEvents::ready_all(std::deque<ControlEvent>& into) { return flowing() && take_all(into, false); }

bool ControlEvents::next_all(std::deque<ControlEvent>& into) {
  // The events of a burst come microseconds apart. Looking again for a little while, giving the
  // processor to whoever is ready to run meanwhile, takes the next ones without falling asleep
  // and being woken for each; only a pause longer than that puts the consumer to sleep.
  // The looking leaves the queue's lock to the reader thread.
  constexpr auto kLinger = std::chrono::microseconds(200);
  if (!flowing()) return false;
  auto& queue = *connection_->event_queue_;
  const auto queued = [&] {
    auto q = queue.lock();
    return q.poisoned() || q->receiver.has_queued();
  };
  const auto until = std::chrono::steady_clock::now() + kLinger;
  while (!queued() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return take_all(into, true);
}

}  // namespace wexo::clients
