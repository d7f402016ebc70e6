#include "clients/control_connection.h"

#include <chrono>
#include <utility>

#include "protocol/housekeeping.h"
#include "protocol/pane_connect.h"

namespace wexo::client::control {

Result<ControlClient> ControlClient::connect(const ControlHello& hello) {
  auto path = WEXO_TRY(daemon::control_socket_path());
  // The same connect (and peer check) as the pane socket: both may live in a shared temporary
  // directory under a predictable name.
  UniqueFd stream = WEXO_TRY(daemon::connect_to(path));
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
  // The reader thread owns the callback and lets it go when it ends, which ends the iteration.
  daemon::control::EventCallback on_event = [in = std::move(events_in)](ControlEvent event) mutable {
    in.send(std::move(event));
  };
  auto inner = WEXO_TRY(
      daemon::control::ControlClient::over_unix(std::move(stream), hello, std::move(on_event), handshake_limit));
  return ControlClient(std::move(queue), std::move(inner));
}

ControlClient::~ControlClient() { inner_.close(); }

Result<ReplyOk> ControlClient::request(const ControlRequest& request) const {
  auto response = WEXO_TRY(inner_.call_full(request, {}));
  return std::move(response.reply);
}

std::optional<ControlEvent> ControlEvents::next() {
  auto queue = connection_->event_queue_->lock();
  if (queue.poisoned()) return std::nullopt;
  return queue->recv();
}

std::optional<ControlEvent> ControlEvents::ready() {
  auto queue = connection_->event_queue_->lock();
  if (queue.poisoned()) return std::nullopt;
  // A deadline already past: the queue is looked at, never waited on.
  auto item = queue->recv_until(std::chrono::steady_clock::now());
  if (!item) return std::nullopt;
  return std::move(*item);
}

}  // namespace wexo::client::control
