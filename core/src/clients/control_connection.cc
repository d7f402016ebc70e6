#include "clients/control_connection.h"

#include <chrono>
#include <thread>
#include <utility>

#include "clients/futex.h"
#include "protocol/housekeeping.h"
#include "protocol/pane_connect.h"

namespace wexo::client::control {

Result<ControlClient> ControlClient::connect(const ControlHello& hello) {
  auto path = WEXO_TRY(daemon::control_socket_path());
  // The same connect (and peer check) as the pane socket: both may live in a shared temporary
  // directory under a predictable name. A server that never takes the connection (its queue of
  // pending connections full) gets as long as one that never answers the handshake.
  const auto deadline = daemon::control::deadline_after(daemon::control::HANDSHAKE_LIMIT);
  UniqueFd stream = WEXO_TRY(daemon::connect_to(path, deadline));
  return over_stream(std::move(stream), hello);
}

Result<ControlClient> ControlClient::routed_over(UniqueFd stream, daemon::RouteTarget target,
                                                 const ControlHello& hello,
                                                 const daemon::RouteResponders& responders) {
  const daemon::RouteHeader header{std::move(target), std::nullopt, daemon::RouteChannel::Control,
                                   daemon::RouteAction::Forward};
  WEXO_TRY(daemon::negotiate(stream.get(), header, responders));
  return over_stream(std::move(stream), hello);
}

Result<ControlClient> ControlClient::over_stream(UniqueFd stream, const ControlHello& hello,
                                                 std::chrono::nanoseconds handshake_limit) {
  auto [events_in, events_out] = clients::make_queue<ControlEvent, clients::Unbounded>();
  auto queue = std::make_unique<EventQueue>(std::move(events_out));
  // The stream owns the callback and lets it go when it ends, which ends the iteration. The reader
  // thread starts with the first look at the events: a command that only makes calls starts none.
  daemon::control::EventCallback on_event = [in = std::move(events_in)](ControlEvent event) mutable {
    in.send(std::move(event));
  };
  auto inner = WEXO_TRY(
      daemon::control::ControlClient::over_unix(std::move(stream), hello, std::move(on_event), handshake_limit,
                                                daemon::control::ReaderStart::OnDemand));
  return ControlClient(std::move(queue), std::move(inner));
}

ControlClient::~ControlClient() { inner_.close(); }

Result<ReplyOk> ControlClient::request(const ControlRequest& request) const {
  auto response = WEXO_TRY(inner_.call_full(request, {}));
  return std::move(response.reply);
}

// A reader that cannot start leaves nobody to end the queue: the iteration ends on its own then.
Result<void> ControlEvents::start() const { return connection_->inner_.start_reader(); }

std::optional<ControlEvent> ControlEvents::next() {
  if (!flowing()) return std::nullopt;
  auto queue = connection_->event_queue_->lock();
  if (queue.poisoned()) return std::nullopt;
  return queue->recv();
}

namespace {

bool take_all(clients::Poisonable<EventReceiver>& queue, std::deque<ControlEvent>& into, bool wait) {
  auto q = queue.lock();
  if (q.poisoned()) return false;
  return q->recv_all(into, wait);
}

}  // namespace

bool ControlEvents::ready_all(std::deque<ControlEvent>& into) {
  return flowing() && take_all(*connection_->event_queue_, into, false);
}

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
    return q.poisoned() || q->has_queued();
  };
  const auto until = std::chrono::steady_clock::now() + kLinger;
  while (!queued() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return take_all(queue, into, true);
}

}  // namespace wexo::client::control
