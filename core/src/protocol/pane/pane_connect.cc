#include "protocol/pane/pane_connect.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/posix.h"
#include "settings/config_dir.h"
#include "protocol/socket_path.h"

namespace wexo::protocol {

std::optional<std::filesystem::path> socket_path() {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return pane_socket_path_in(*dir, SocketEnv::current());
}

bool endpoint_exists() {
  auto path = socket_path();
  struct stat st;
  return path && ::stat(path->c_str(), &st) == 0;
}

void remove_stale_endpoint() {
  if (auto path = socket_path()) ::unlink(path->c_str());
}

namespace {

// How the two errors that say a server is another user's begin.
constexpr std::string_view kRefusedPeer = "refusing the server socket '";
constexpr std::string_view kAnothers = "the wexo server is another user's: ";

// A user as a message names it: "user 'root' (uid 0)", or "uid 1234" without a name.
std::string user_text(uid_t uid) {
  auto entry = passwd_entry(uid);
  if (entry && entry->name) return fmt::format("user '{}' (uid {})", escape_controls(*entry->name), uid);
  return fmt::format("uid {}", uid);
}

}  // namespace

Result<void> check_peer(int fd, const std::filesystem::path& path, uid_t our_uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(Error::last_os());
  if (cred.uid == our_uid || cred.uid == 0) return {};
  return fail(ErrorKind::PermissionDenied,
              fmt::format("{}{}': it belongs to uid {}, neither this user (uid {}) nor root — remove it if it is "
                          "stale",
                          kRefusedPeer, path.native(), cred.uid, our_uid));
}

std::optional<Error> anothers_server(std::string_view action, const std::filesystem::path& path) {
  // Where this user may not look at the file, the nearest folder above it that it may look at is
  // the one that it may not search: the one in its way.
  std::filesystem::path owned = path;
  struct stat st;
  while (::stat(owned.c_str(), &st) != 0) {
    if (errno != EACCES || !owned.has_relative_path()) return std::nullopt;
    owned = owned.parent_path();
  }
  const uid_t me = ::geteuid();
  if (st.st_uid == me) return std::nullopt;
  const std::string shown = escape_controls(path.native());
  const std::string whose =
      owned == path ? fmt::format("'{}', which belongs to {}", shown, user_text(st.st_uid))
                    : fmt::format("'{}': the folder '{}' in its way belongs to {}", shown,
                                  escape_controls(owned.native()), user_text(st.st_uid));
  return Error(ErrorKind::PermissionDenied,
               fmt::format("{}this user (uid {}) may not {} {} — run wexo as that user, or point WEXO_CONFIG_DIR "
                           "at a directory of this user's own",
                           kAnothers, me, action, whose));
}

bool is_anothers_server(const Error& e) {
  if (e.kind() != ErrorKind::PermissionDenied || e.os_code()) return false;
  const std::string root = e.root_message();
  return root.starts_with(kRefusedPeer) || root.starts_with(kAnothers);
}

namespace {

// Sets the send time-out, which bounds a connect's wait for room in the server's queue too; zero
// means none.
void set_send_timeout(int fd, std::chrono::microseconds limit) {
  const timeval tv{static_cast<time_t>(limit.count() / 1'000'000), static_cast<suseconds_t>(limit.count() % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Result<UniqueFd> connect_to(const std::filesystem::path& path, Deadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit; never write past sun_path.
  if (path.native().size() >= sizeof addr.sun_path)
    return fail(ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Error::last_os());
  if (deadline) {
    // Zero would mean no time-out at all: a deadline already reached still gets a moment.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
    set_send_timeout(fd.get(), std::max(left, std::chrono::microseconds(1000)));
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (deadline && (err == EAGAIN || err == EWOULDBLOCK))
      return fail(ErrorKind::TimedOut, fmt::format("the server socket '{}' did not take the connection in time: its "
                                                   "queue of pending connections stays full",
                                                   path.native()));
    if (err == EACCES || err == EPERM)
      if (auto anothers = anothers_server("connect to its socket", path)) return fail(std::move(*anothers));
    return fail_os(err);
  }
  if (deadline) set_send_timeout(fd.get(), std::chrono::microseconds(0));

  int size = kSocketBufferBytes;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  WEXO_TRY_VOID(check_peer(fd.get(), path, ::geteuid()));
  return fd;
}

Result<UniqueFd> connect(Deadline deadline) {
  auto path = socket_path();
  if (!path) return fail(ErrorKind::Other, "could not resolve daemon socket path (no config dir)");
  return connect_to(*path, deadline);
}

}  // namespace wexo::protocol
