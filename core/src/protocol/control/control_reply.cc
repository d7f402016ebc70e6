// The reading of control replies, and the client's error kinds for the server's; writing and debug
// text are in control_reply_write.cc.
#include "protocol/control/control_reply.h"

#include <array>

#include "base/debug.h"

#include "protocol/control/control_reply_schema_internal.h"

namespace wexo::protocol::control {

ErrorKind client_error_kind(WireErrorKind kind) {
  static constexpr std::array<ErrorKind, 12> kMapping = {
      ErrorKind::NotFound,          ErrorKind::PermissionDenied, ErrorKind::AlreadyExists, ErrorKind::InvalidInput,
      ErrorKind::NotADirectory,     ErrorKind::IsADirectory,     ErrorKind::DirectoryNotEmpty,
      ErrorKind::FileTooLarge,      ErrorKind::NotFound,  // git_unavailable
      ErrorKind::TimedOut,          ErrorKind::ConnectionReset,  ErrorKind::Other,
  };
  return kMapping[static_cast<std::size_t>(kind)];
}

Error WireError::to_error() const { return Error(client_error_kind(kind), quote_line(msg)); }

}  // namespace wexo::protocol::control

WEXO_JSON_DEFINE_READ(protocol::control::PaneAgentState);
WEXO_JSON_DEFINE_READ(protocol::control::ReplyOk);
WEXO_JSON_DEFINE_READ(protocol::control::WireErrorKind);
WEXO_JSON_DEFINE_READ(protocol::control::WireError);
WEXO_JSON_DEFINE_READ(protocol::control::ControlReply);
