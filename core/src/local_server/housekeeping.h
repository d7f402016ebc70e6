// The local server's housekeeping files in the configuration directory, as the client sees them:
// where the control socket lives, who holds the server seat, what the pid record says, and the
// two clean-ups after a reap. The server creates the seat lock and the pid record; the client
// never creates either: it opens the seat lock without creating or truncating it on open, and it
// deletes only the pid record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::local_server {

inline constexpr std::string_view kControlSocketFile = "control.sock";
inline constexpr std::string_view kSeatLockFile = "daemon.lock";
inline constexpr std::string_view kPidRecordFile = "daemon.pid";
// Names the control socket outright, bypassing the configuration directory.
inline constexpr std::string_view kControlSocketEnv = "WEXO_CONTROL_SOCK";

// The local server's control socket: WEXO_CONTROL_SOCK when set and not empty (used as it is),
// else "control.sock" in the configuration directory, else, when that is over 100 bytes, the
// hashed fallback name in the runtime or temporary directory. Fails (Other) without a
// configuration directory or when no candidate fits. The environment is read at every call.
Result<std::filesystem::path> control_socket_path();

// A pid as the server writes it: decimal digits with an optional leading "+", white space around
// them tolerated, at most 4294967295. Anything else is none.
std::optional<std::uint32_t> parse_pid(std::string_view text);

namespace singleton {

// "daemon.lock" in the configuration directory; none without one.
std::optional<std::filesystem::path> lock_path();

// The pid written in the seat lock while another open file holds it exclusively; none when the
// seat is free, the file cannot be opened or read, or the pid is not a number of at least 2.
// A seat that is another user's is none too: `seat_is_ours` tells it apart.
std::optional<std::uint32_t> holder_pid();

// Fails (PermissionDenied) when the seat lock is there but this user is not permitted to open it,
// and it is another user's (`protocol::anothers_server`): so is the seat, and any server on it.
// Passes when the lock is absent, can be opened, or is this user's.
Result<void> seat_is_ours();

// Empties the seat lock when nobody holds it, retrying every 10 ms for up to 500 ms while it is
// held; a lock still held then, or a file that cannot be opened, is left as it is.
void clear_record_if_free();
// The same with another limit on the retries.
void clear_record_if_free_within(std::chrono::nanoseconds patience);

}  // namespace singleton

// A failure to reach this machine's server as the user is told it: `advice` (how to bring one
// up) its context, unless the server is another user's (its socket or seat lock), which nothing
// that this user starts brings up: then that alone.
Error unreachable(Error error, std::string_view advice);

namespace pidfile {

// "daemon.pid" in the configuration directory; none without one.
std::optional<std::filesystem::path> path();
// The pid in the record (0 and 1 included); none when it is absent, unreadable or not a pid.
std::optional<std::uint32_t> read();
// Deletes the record; an absent file and every other failure are ignored.
void remove();

}  // namespace pidfile

namespace procstat {

// A byte count for a narrow column: "1023 B", "1.5 KB", "10 KB", ... up to TB, with one decimal
// below 10 and the nearest whole number from 10 up.
std::string compact_bytes(std::uint64_t bytes);

}  // namespace procstat

}  // namespace wexo::local_server
