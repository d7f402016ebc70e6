// The server's pane-protocol refusal, for a reader that expects a frame of another protocol on a
// pane-socket connection but may be answered with the error message instead; it needs none of
// the other messages of the family.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace wexo::protocol {

// The error a frame of the server's error message carries (as `DaemonMsg::Error::to_error`
// gives it); none for a frame of any other kind, or one that does not decode.
std::optional<Error> daemon_error_of(std::uint8_t kind, std::string payload);

}  // namespace wexo::protocol
