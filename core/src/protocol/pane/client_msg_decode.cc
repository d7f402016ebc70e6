// The decoding of the client's pane-protocol messages, apart from their encoding
// (client_msg.cc): decoding instantiates the most of the kind table's engine.
#include "protocol/pane/client_msg.h"

#include "protocol/pane/client_msg_kinds_internal.h"

namespace wexo::protocol {

Result<ClientMsg> ClientMsg::from_frame(uint8_t kind, std::string payload) {
  return kinds::decode<client_msg_kinds::kClientKinds>(kind, std::move(payload));
}

}  // namespace wexo::protocol
