/*
 * Builds the InvalidData error for an unexpected reply, naming the request and printing the reply
 * in debug form.
 */
#include "backend/backend.h"

#include <fmt/format.h>

#include "base/debug.h"
#include "protocol/control/control_reply.h"

namespace wexo::cli {

Error wrong_reply(std::string_view request, const protocol::control::ReplyOk& reply) {
  return Error(ErrorKind::InvalidData, fmt::format("the server answered {} with {}", request, debug_line(reply)));
}

}  // namespace wexo::cli
