// The encoding and debug text of the server's pane-protocol messages; decoding is
// daemon_msg_decode.cc's.
#include "protocol/daemon_msg.h"

#include "protocol/daemon_msg_kinds.h"

namespace wexo::daemon {

using daemon_msg_kinds::kDaemonKinds;

wexo::Error DaemonMsg::Error::to_error() const { return wexo::Error(ErrorKind::Other, quote_line(message)); }

Frame DaemonMsg::to_frame() const { return kinds::encode<kDaemonKinds>(*this); }

Result<void> DaemonMsg::encode(int fd) const {
  const Frame f = to_frame();
  return write_frame(fd, f.kind, f.payload);
}

}  // namespace wexo::daemon

namespace wexo {

void Debug<daemon::DaemonMsg>::fmt(DebugFormatter& f, const daemon::DaemonMsg& m) {
  daemon::kinds::debug<daemon::daemon_msg_kinds::kDaemonKinds>(f, m);
}

}  // namespace wexo
