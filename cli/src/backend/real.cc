#include "backend/real.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "base/deadline.h"
#include "base/debug.h"
#include "base/unicode.h"
#include "clients/control_connection.h"
#include "local_server/housekeeping.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_hello.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "protocol/pane/pane_connect.h"
#include "protocol/route/route.h"
#include "protocol/control/route_status.h"

namespace wexo::cli {
namespace {

namespace ctl = protocol::control;

std::optional<std::string> unicode_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The links' keys, as the server names them, for one line of an error: escaped like every
// control character that a server's text brings, line feeds included, and cut where the list
// grows long.
std::string joined_keys(const std::vector<const ctl::RouteInfo*>& links) {
  std::string out;
  for (const ctl::RouteInfo* l : links) {
    if (out.size() > kQuoteLimit) break;
    if (!out.empty()) out += ", ";
    out += quote_line(l->key);
  }
  return quote_line(out);
}

}  // namespace

Result<const ctl::RouteInfo*> pick_link(std::string_view name, const std::vector<ctl::RouteInfo>& links) {
  std::vector<const ctl::RouteInfo*> all, matched;
  for (const ctl::RouteInfo& l : links) {
    all.push_back(&l);
    if (l.key == name || l.host() == name) matched.push_back(&l);
  }
  if (matched.empty()) {
    if (links.empty())
      return fail(ErrorKind::NotFound,
                  "the local server holds no machine links — connect one from the GUI first (`wexo machine ls` "
                  "shows them)");
    return fail(ErrorKind::NotFound, fmt::format("no machine '{}' — known machines: {}", name, joined_keys(all)));
  }
  if (matched.size() > 1)
    return fail(ErrorKind::InvalidInput, fmt::format("'{}' names {} machines — use the full key: {}", name,
                                                     matched.size(), joined_keys(matched)));
  const ctl::RouteInfo& link = *matched.front();
  if (!link.connected)
    return fail(ErrorKind::NotFound,
                fmt::format("the link to machine '{}' is down — the CLI will not dial a fresh connection of its own "
                            "(that would guess at auth instead of using the profile's credentials); reconnect the "
                            "link from the GUI or its SSH profile, then retry",
                            quote_line(link.key)));
  return &link;
}

ctl::ControlHello RealBackend::hello_msg() {
  ctl::ControlHello h;
  h.control_version = ctl::kControlVersion;
  h.client_token = fmt::format("wexo-cli-{}", ::getpid());
  h.client_hostname = unicode_var("COMPUTERNAME").or_else([] { return unicode_var("HOSTNAME"); }).value_or("wexo-cli");
  h.gui = false;
  return h;
}

struct RealBackend::ControlSide {
  std::optional<protocol::RouteTarget> cached_route;
  std::string cached_key;  // the key of the link of `cached_route`
  std::optional<clients::ControlConnection> conn;
  // What the connection does with the events the server pushes: only `events` keeps them.
  clients::EventUse events = clients::EventUse::Ignore;
};

void RealBackend::Drop::operator()(ControlSide* side) const { delete side; }

RealBackend::ControlSide& RealBackend::control_side() {
  if (!control_) control_.reset(new ControlSide);
  return *control_;
}

Result<std::optional<protocol::RouteTarget>> RealBackend::route() {
  if (!machine_) return std::nullopt;
  auto& cached = control_side().cached_route;
  if (cached) return cached;
  // A short-lived connection of its own, closed as soon as the answer is in.
  Result<ctl::ReplyOk> reply = [&]() -> Result<ctl::ReplyOk> {
    auto local = clients::ControlConnection::connect(hello_msg(), clients::EventUse::Ignore);
    if (!local) return fail(local_server::unreachable(std::move(local.error()), kUnreachable));
    auto r = local->request(ctl::ControlRequest{ctl::request::Routes{}});
    if (!r) return fail(std::move(r.error()).context("asking the local server for its machine links"));
    return r;
  }();
  if (!reply) return fail(std::move(reply.error()));
  auto* links = get_if<ctl::ReplyOk::Routes>(&*reply);
  if (links == nullptr) return fail(wrong_reply("Routes", *reply));
  const ctl::RouteInfo* link = WEXO_TRY(pick_link(*machine_, *links));
  cached = WEXO_TRY(link->target());  // its messages quote the link as sent
  control_side().cached_key = link->key;
  return cached;
}

Result<std::optional<std::string>> RealBackend::link_key() {
  if (!WEXO_TRY(route())) return std::nullopt;
  return control_side().cached_key;
}

Result<const clients::ControlConnection*> RealBackend::control_client() {
  auto& conn_slot = control_side().conn;
  if (conn_slot) return &*conn_slot;
  const ctl::ControlHello hello = hello_msg();
  const clients::EventUse events = control_side().events;
  auto target = WEXO_TRY(route());
  if (!target) {
    auto conn = clients::ControlConnection::connect(hello, events);
    if (!conn) return fail(local_server::unreachable(std::move(conn.error()), kUnreachable));
    conn_slot.emplace(std::move(*conn));
  } else {
    const std::string context = fmt::format("routing to machine '{}' through the local server", *machine_);
    // The local server gets as long to take the connection as any server gets for the handshake.
    auto stream = protocol::connect(deadline_after(clients::kHandshakeLimit));
    if (!stream) return fail(std::move(stream.error()).context(context));
    auto conn = clients::ControlConnection::routed_over(std::move(*stream), std::move(*target), hello, events);
    if (!conn) return fail(std::move(conn.error()).context(context));
    conn_slot.emplace(std::move(*conn));
  }
  return &*conn_slot;
}

Result<ctl::ReplyOk> RealBackend::control(const ctl::ControlRequest& request) {
  const auto* conn = WEXO_TRY(control_client());
  return conn->request(request);
}

Result<ctl::ControlHelloOk> RealBackend::hello() {
  const auto* conn = WEXO_TRY(control_client());
  return conn->mux().hello_ok();
}

Result<void> RealBackend::events(const std::function<Result<void>(const ctl::ControlEvent&)>& each,
                                 const std::function<void()>& caught_up) {
  // The connection keeps the events from its handshake on; it is opened here, as no verb that
  // follows the events makes a call first.
  control_side().events = clients::EventUse::Keep;
  const auto* conn = WEXO_TRY(control_client());
  clients::ControlEvents stream(*conn);
  WEXO_TRY_VOID(stream.start());
  std::deque<ctl::ControlEvent> batch;
  for (;;) {
    if (!stream.ready_all(batch)) {
      caught_up();
      if (!stream.next_all(batch)) break;
    }
    for (const ctl::ControlEvent& event : batch) WEXO_TRY_VOID(each(event));
  }
  // The server closing the connection ends the events; a frame this client refused ends them too,
  // but what the server sent after it is lost, and the caller must hear of it.
  if (std::optional<Error> refused = conn->mux().refusal()) return fail(std::move(*refused));
  return {};
}

}  // namespace wexo::cli
