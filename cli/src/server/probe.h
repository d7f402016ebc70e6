// The two pane-protocol exchanges the server lifecycle needs with this machine's server: asking
// its version (which is also the liveness probe) and handing it a new executable to restart in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "base/error.h"
#include "records/pane_info.h"

namespace wexo::cli::server {

// A server that does not take the connection and answer in whole within this long is judged not
// running.
inline constexpr std::chrono::seconds kVersionPatience{2};
// How long a hand-off request waits for the connection and the server's whole answer; silence
// counts as accepted.
inline constexpr std::chrono::seconds kHandoffPatience{15};

// A version answer and the process that gave it.
struct Answered {
  records::DaemonVersion version;
  pid_t pid = 0;  // the process listening on the socket
};

// Sends the version request to this machine's pane socket and returns the answer.
Result<records::DaemonVersion> version();
// The same, with the pid of the server that answered.
Result<Answered> answered_version();
// Asks the server to restart in place from `exe`. A refusal or a wrong answer fails; no answer
// at all (closed, timed out, undecodable) counts as accepted.
Result<void> hand_off(const std::filesystem::path& exe);

}  // namespace wexo::cli::server
