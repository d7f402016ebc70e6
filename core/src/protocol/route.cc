/*
 * Negotiates a route over an open descriptor: the header goes out as one frame, then frames are
 * read and prompts answered until an acknowledgement, an error or an unexpected frame ends the
 * loop. The install hooks are looked up anew for each prompt on the thread that runs the
 * negotiation, so that thread's scoped overrides decide who answers.
 */
#include "protocol/route.h"

#include <mutex>

#include <fmt/format.h>

#include "protocol/frame.h"

namespace wexo::daemon {
namespace {

// The pane protocol's error message, which the local server may send instead of an
// acknowledgement: a JSON string.
constexpr std::uint8_t SERVER_ERROR = 8;

}  // namespace

// The strings are moved out of the wire record, but asset is interned: the text must outlive this
// record, which is gone once the request is built.
install::InstallRequest InstallRequestWire::into_request() && {
  return install::InstallRequest{std::move(host),        std::move(version),
                                 install::asset::interned(asset),
                                 std::move(source_url),  std::move(remote_path),
                                 size_bytes,             std::move(sha256)};
}

Result<RoutePrompt> RoutePrompt::decode(std::string_view payload) {
  return json::from_str<RoutePrompt>(payload);
}

// A payload that parses can still be a refusal: ok false with error "no host" becomes an Other
// error reading "no host", and without an error text it reads "route refused".
Result<RouteAck> RouteAck::from_payload(std::string_view payload) {
  RouteAck ack = WEXO_TRY(json::from_str<RouteAck>(payload));
  if (!ack.ok) return fail(ErrorKind::Other, ack.error ? *ack.error : "route refused");
  return ack;
}

AuthResponse cancelled_response() { return AuthResponse{auth_response::Cancelled{}}; }

// The slot is filled under the lock on first use, so callers on several threads share one
// responder and never get null.
std::shared_ptr<RouteAuthResponder> route_auth_responder() {
  static auto* mu = new std::mutex;
  static auto* slot = new std::shared_ptr<RouteAuthResponder>;
  std::lock_guard lock(*mu);
  if (!*slot) *slot = std::make_shared<CancelAuth>();
  return *slot;
}

// Takes the prompt by value because the visitor moves the install request and the daemon list out
// of it. Replies carry the prompt's own request_id back.
std::optional<RouteReply> answer(const RouteTarget& target, RoutePrompt prompt) {
  struct Visitor {
    const RouteTarget& target;
    std::optional<RouteReply> operator()(AuthRoutePrompt& p) const {
      // The handle is copied out under the slot's lock; the responder runs unlocked.
      auto responder = route_auth_responder();
      return AuthRouteReply{p.request_id, responder->respond(target, p.prompt)};
    }
    std::optional<RouteReply> operator()(InstallRoutePrompt& p) const {
      const auto decision = install::install_confirm()->confirm(std::move(p.request).into_request());
      return InstallRouteReply{p.request_id, decision == install::InstallDecision::Approve};
    }
    std::optional<RouteReply> operator()(MismatchRoutePrompt& p) const {
      install::record_mismatches(std::move(p.daemons));
      return std::nullopt;
    }
    std::optional<RouteReply> operator()(InstallProgressRoutePrompt& p) const {
      install::install_progress()->report(p.host, p.phase);
      return std::nullopt;
    }
  };
  return std::visit(Visitor{target}, static_cast<RoutePrompt::variant&>(prompt));
}

Result<RouteAck> negotiate(int fd, const RouteHeader& header) {
  WEXO_TRY_VOID(write_frame(fd, ROUTE_REQUEST, json::to_string(header)));
  Frame frame;
  for (;;) {
    WEXO_TRY_VOID(read_frame_into(fd, frame));
    if (frame.kind == ROUTE_PROMPT) {
      RoutePrompt prompt = WEXO_TRY(RoutePrompt::decode(frame.payload));
      // Mismatch and progress prompts give nullopt: they are handled, but nothing is written.
      if (auto reply = answer(header.target, std::move(prompt)))
        WEXO_TRY_VOID(write_frame(fd, ROUTE_REPLY, json::to_string(*reply)));
      continue;
    }
    if (frame.kind == ROUTE_ACK) return RouteAck::from_payload(frame.payload);
    if (frame.kind == SERVER_ERROR) {
      // A payload that is not a JSON string falls through to the InvalidData error below, which
      // then names kind 8.
      if (auto text = json::from_str<std::string>(frame.payload))
        return fail(ErrorKind::Other, std::move(*text));
    }
    return fail(ErrorKind::InvalidData,
                fmt::format("expected a route ack, got kind {}", frame.kind));
  }
}

}  // namespace wexo::daemon
