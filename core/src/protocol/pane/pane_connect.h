// Finding and connecting to the local server's pane socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "base/posix.h"

namespace wexo::protocol {

// Send and receive buffer size asked for on every connection (refusals are ignored).
inline constexpr int kSocketBufferBytes = 262144;

// The pane socket's path from the configuration directory and the environment, resolved afresh
// at every call; none when there is no configuration directory.
std::optional<std::filesystem::path> socket_path();
// True when a path resolves and something (anything, following symbolic links) is there.
bool endpoint_exists();
// Unlinks whatever is at the resolved path; every failure is ignored.
void remove_stale_endpoint();

// Connects to the pane socket: blocking, close-on-exec, no time-outs, 256 KiB buffers. The
// socket may lie in a shared temporary directory under a predictable name, so a server whose
// user is neither ours nor root is refused (PermissionDenied) instead of trusted. With a
// deadline (on the monotonic clock) the connect gives up when it passes: a server that no longer
// accepts leaves its queue of pending connections full, and a plain connect waits for room there
// without end. That failure is TimedOut "the server socket '{}' did not take the connection in
// time: its queue of pending connections stays full".
Result<UniqueFd> connect(Deadline deadline = std::nullopt);
// The same for an explicit socket path.
Result<UniqueFd> connect_to(const std::filesystem::path& path, Deadline deadline = std::nullopt);

// Refuses a connected peer whose user id is neither `our_uid` nor root.
Result<void> check_peer(int fd, const std::filesystem::path& path, uid_t our_uid);

// For a file or socket of a server (`path`, opened as `action` says: "open its seat lock",
// "connect to its socket") that this user was not permitted to open: the error that says the
// server is another user's, naming whose: the owner of the file, or, where this user may not even
// look at it, of the folder in its way. None when that is this user (a file of ours that we may
// not open says nothing of another user) or nothing can be looked at.
std::optional<Error> anothers_server(std::string_view action, const std::filesystem::path& path);
// Whether the error says that the server is another user's (`anothers_server`, or `check_peer`'s
// refusal): nothing that this user starts or stops changes that.
bool is_anothers_server(const Error& e);

}  // namespace wexo::protocol
