// The encoding and debug text of the server's pane-protocol messages; decoding is
// daemon_msg_decode.cc's.
#include "protocol/pane/daemon_msg.h"

#include "protocol/pane/daemon_msg_kinds_internal.h"

namespace wexo::protocol {

using daemon_msg_kinds::kDaemonKinds;

wexo::Error DaemonMsg::Error::to_error() const { return wexo::Error(ErrorKind::Other, quote_line(message)); }

Frame DaemonMsg::to_frame() const { return kinds::encode<kDaemonKinds>(*this); }

Result<void> DaemonMsg::encode(int fd) const {
  const Frame f = to_frame();
  return write_frame(fd, f.kind, f.payload);
}

}  // namespace wexo::protocol

namespace wexo {

void Debug<protocol::DaemonMsg>::fmt(DebugFormatter& f, const protocol::DaemonMsg& m) {
  protocol::kinds::debug<protocol::daemon_msg_kinds::kDaemonKinds>(f, m);
}

}  // namespace wexo
