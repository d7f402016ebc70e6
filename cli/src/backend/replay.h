// Reading a pane's replay for `capture`: the server sends what the pane has printed, a Size
// before the stretch written at that size, and the replay ends at its first quiet gap. The
// limits are the capture's own; a test shortens them to reach them without waiting minutes.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/error.h"
#include "terminal/screen.h"

namespace wexo::clients {
class PaneSession;
}

namespace wexo::cli {

struct ReplayLimits {
  // Silence this long between messages ends the replay: `first` before the first message, `gap`
  // before every later one. Inside a message no silence ends it: its rest is waited for.
  std::chrono::milliseconds first{10000};
  std::chrono::milliseconds gap{300};
  // A server whose replay never pauses is cut off here. The longest replay taken in (`held`)
  // needs some 4 minutes at 1 MiB/s, the pace of a slow link; a real scrollback, a small part of
  // that, comes well within it even over a link far slower.
  std::chrono::seconds whole{300};
  // What holding the replay may cost: its bytes and, for each message, the segment it makes. A
  // server's scrollback holds a small part of this; a replay that runs past it could never be
  // printed.
  std::size_t held = terminal::screen::kDrawLimit;
};

// The segments of the session's replay, oldest first, one for each Snapshot message (empty ones
// too), each with the size last reported before it. Past `held` or `whole` it fails.
Result<std::vector<terminal::CaptureSegment>> read_replay(clients::PaneSession& session, const ReplayLimits& limits = {});

}  // namespace wexo::cli
