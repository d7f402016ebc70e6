/*
 * Runs the client's side of a route negotiation: sends the header, then loops over incoming
 * frames, answering prompts through the given responders until an acknowledgement, an error or an
 * unexpected frame kind ends it. Prompt and acknowledgement payloads are decoded with kMaxDecoded
 * as a limit, before a responder sees them. One optional deadline covers the frame reads and
 * writes; it does not interrupt a responder running between them.
 */
#include "protocol/route/route.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "json/record.h"
#include "protocol/route/route_schema_internal.h"
#include "protocol/pane/daemon_error.h"
#include "protocol/frame.h"

namespace wexo::protocol {

// InstallRequest keeps only a string_view of the asset name, which would dangle once this wire
// record is destroyed; interning gives it text that lasts.
install::InstallRequest InstallRequestWire::into_request() && {
  return install::InstallRequest{std::move(host),        std::move(version),
                                 install::asset::interned(asset),
                                 std::move(source_url),  std::move(remote_path),
                                 size_bytes,             std::move(sha256)};
}

Result<RoutePrompt> RoutePrompt::decode(std::string_view payload) {
  return json::from_str<RoutePrompt>(payload, kMaxDecoded);
}

// A well-formed refusal is returned as an error, so a caller that receives a RouteAck can rely on
// ok being true.
Result<RouteAck> RouteAck::from_payload(std::string_view payload) {
  RouteAck ack = WEXO_TRY(json::from_str<RouteAck>(payload, kMaxDecoded));
  // The server's text goes on one line of ours: its controls are shown escaped, a long one cut.
  if (!ack.ok) return fail(ErrorKind::Other, ack.error ? quote_line(*ack.error) : "route refused");
  return ack;
}

AuthResponse cancelled_response() { return AuthResponse{auth_response::Cancelled{}}; }

std::optional<RouteReply> answer(const RouteTarget& target, RoutePrompt prompt,
                                 const RouteResponders& responders) {
  struct Visitor {
    const RouteTarget& target;
    const RouteResponders& responders;
    std::optional<RouteReply> operator()(AuthRoutePrompt& p) const {
      return AuthRouteReply{p.request_id, responders.auth->respond(target, p.prompt)};
    }
    std::optional<RouteReply> operator()(InstallRoutePrompt& p) const {
      const auto decision = responders.confirm->confirm(std::move(p.request).into_request());
      return InstallRouteReply{p.request_id, decision == install::InstallDecision::Approve};
    }
    std::optional<RouteReply> operator()(MismatchRoutePrompt& p) const {
      responders.mismatches->record(std::move(p.daemons));
      return std::nullopt;
    }
    std::optional<RouteReply> operator()(InstallProgressRoutePrompt& p) const {
      responders.progress->report(p.host, p.phase);
      return std::nullopt;
    }
  };
  return visit(Visitor{target, responders}, prompt);
}

Result<RouteAck> negotiate(int fd, const RouteHeader& header, const RouteResponders& responders,
                           Deadline deadline) {
  // Rewords only a timeout, to say what was being waited for; other errors pass through unchanged.
  const auto timed_out = [](const Error& e) {
    return e.kind() == ErrorKind::TimedOut
               ? Error(ErrorKind::TimedOut, "the local server did not acknowledge the route within the time allowed")
               : e;
  };
  const auto send = [&](std::uint8_t kind, std::string_view payload) -> Result<void> {
    auto sent = deadline ? write_frame_until(fd, kind, payload, *deadline) : write_frame(fd, kind, payload);
    if (!sent) return fail(timed_out(sent.error()));
    return {};
  };
  WEXO_TRY_VOID(send(ROUTE_REQUEST, json::to_string(header)));
  Frame frame;
  for (;;) {
    // The deadline is a point in time, not an allowance per frame. With 10 seconds given and 8
    // spent in a responder, 2 are left for the reply and all later frames.
    if (deadline) {
      auto read = read_frame_until(fd, *deadline);
      if (!read) return fail(timed_out(read.error()));
      frame = std::move(*read);
    } else {
      WEXO_TRY_VOID(read_frame_into(fd, frame));
    }
    if (frame.kind == ROUTE_PROMPT) {
      RoutePrompt prompt = WEXO_TRY(RoutePrompt::decode(frame.payload));
      if (auto reply = answer(header.target, std::move(prompt), responders))
        WEXO_TRY_VOID(send(ROUTE_REPLY, json::to_string(*reply)));
      continue;
    }
    // Returns without another read, because what follows the acknowledgement belongs to the
    // requested channel.
    if (frame.kind == ROUTE_ACK) return RouteAck::from_payload(frame.payload);
    // The local server may refuse with the pane protocol's error message instead.
    const std::uint8_t kind = frame.kind;
    // A frame recognised as the pane protocol's error ends the negotiation with that error; other
    // kinds reach the InvalidData result below.
    if (auto error = daemon_error_of(kind, std::move(frame.payload))) return fail(std::move(*error));
    return fail(ErrorKind::InvalidData, fmt::format("expected a route ack, got kind {}", kind));
  }
}

}  // namespace wexo::protocol

WEXO_JSON_DEFINE(protocol::InstallRequestWire);
WEXO_JSON_DEFINE(protocol::RoutePrompt);
WEXO_JSON_DEFINE(protocol::RouteReply);
WEXO_JSON_DEFINE(protocol::RouteAck);
