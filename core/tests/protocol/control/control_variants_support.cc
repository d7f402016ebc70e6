/*
 * Makes one default value of each alternative of the request, reply and event types, and passes
 * requests and replies through the JSON codec, so that tests can call plain functions.
 */
#include "control_variants.h"

#include <cstddef>
#include <utility>
#include <variant>

#include "protocol/control/control_event.h"
#include "protocol/control/control_frame.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::protocol::control {
namespace {

// Every alternative of V, each value-initialised.
template <class V>
std::vector<V> every_alternative() {
  std::vector<V> out;
  // The index pack unfolds to 0 up to kSize - 1, so the element at position i holds alternative i;
  // the reply test looks values up by that position. A new alternative is picked up with no change
  // here.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    out.reserve(sizeof...(I));
    (out.emplace_back(std::in_place_index<I>), ...);
  }(std::make_index_sequence<V::kSize>{});
  return out;
}

}  // namespace

std::vector<ControlRequest> every_request() { return every_alternative<ControlRequest>(); }
std::vector<ReplyOk> every_reply_ok() { return every_alternative<ReplyOk>(); }
std::vector<ControlEvent> every_event() { return every_alternative<ControlEvent>(); }

Result<std::string> request_json(const ControlRequest& request) { return to_json(request); }
Result<ControlRequest> request_from_json(std::string_view text) { return from_json<ControlRequest>(text); }
Result<std::string> reply_json(const ControlReply& reply) { return to_json(reply); }
Result<ControlReply> reply_from_json(std::string_view text) { return from_json<ControlReply>(text); }

}  // namespace wexo::protocol::control
