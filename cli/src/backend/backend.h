// The verbs' one way to a server. `RealBackend` (backend/real.h) is the implementation that
// talks to the local server or, with `--machine`, through it to another machine; a unit test may
// put a small fake in its place.
#pragma once

#include <functional>

#include "base/error.h"
#include "protocol/control_event.h"
#include "protocol/control_hello.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"

namespace wexo::cli {

class Backend {
 public:
  virtual ~Backend() = default;

  // One control request with its kind's deadline; the reply, any blob discarded.
  virtual Result<daemon::control::ReplyOk> control(const daemon::control::ControlRequest& request) = 0;
  // The server's answer to this process's hello (no request is sent).
  virtual Result<daemon::control::ControlHelloOk> hello() = 0;
  // Hands every pushed event to `each`, in arrival order, until `each` fails (that error is
  // returned) or the connection ends (success).
  virtual Result<void> events(const std::function<Result<void>(const daemon::control::ControlEvent&)>& each) = 0;
};

}  // namespace wexo::cli
