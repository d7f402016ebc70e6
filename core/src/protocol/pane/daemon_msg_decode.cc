// The decoding of the server's pane-protocol messages, apart from their encoding and debug text
// (daemon_msg.cc): decoding instantiates the most of the kind table's engine.
#include "protocol/pane/daemon_msg.h"

#include "protocol/pane/daemon_msg_kinds_internal.h"

namespace wexo::protocol {

Result<DaemonMsg> DaemonMsg::from_frame(uint8_t kind, std::string payload) {
  return kinds::decode<daemon_msg_kinds::kDaemonKinds>(kind, std::move(payload));
}

}  // namespace wexo::protocol
