#include "control_variants.h"

#include <cstddef>
#include <utility>
#include <variant>

#include "base/variant_members.h"

#include "protocol/control/control_event.h"
#include "protocol/control/control_frame.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::protocol::control {
namespace {

// Alternative I of V, default-made, handed to the constructor the library compiles out of line:
// making each of fifty alternatives in place instantiated the variant's constructor fifty times.
template <class V, std::size_t I>
V adopted() {
  std::variant_alternative_t<I, typename V::variant> alt{};
  return V(VariantAdopt{}, I, &alt);
}

template <class V>
std::vector<V> every_alternative() {
  std::vector<V> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    out.reserve(sizeof...(I));
    (out.push_back(adopted<V, I>()), ...);
  }(std::make_index_sequence<std::variant_size_v<typename V::variant>>{});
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
