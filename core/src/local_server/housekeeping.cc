#include "local_server/housekeeping.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "base/posix.h"
#include "base/unicode.h"
#include "protocol/pane/pane_connect.h"
#include "protocol/socket_path.h"
#include "settings/atomic_write.h"
#include "settings/config_dir.h"

namespace wexo::local_server {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::filesystem::path> in_config_dir(std::string_view name) {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

// flock, repeated while a signal interrupts it; the errno of a failure.
int flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The seat lock and the pid record each hold one pid in decimal; a file any longer than this is
// not one of them.
constexpr std::size_t kPidTextLimit = 64;

std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& path) {
  auto text = settings::read_text(path, kPidTextLimit);
  if (!text) return std::nullopt;
  return parse_pid(*text);
}

}  // namespace

Result<std::filesystem::path> control_socket_path() {
  const char* named = std::getenv(std::string(kControlSocketEnv).c_str());
  if (named != nullptr && *named != '\0') return std::filesystem::path(named);

  auto dir = settings::config_dir();
  if (!dir) return fail(ErrorKind::Other, "no config directory to place the control socket in");
  auto path = protocol::socket_path_in(*dir, kControlSocketFile, "-control.sock", protocol::SocketEnv::current());
  if (path.native().size() <= protocol::kSocketPathLimit) return path;
  return fail(ErrorKind::Other,
              fmt::format("no directory short enough for a control socket ({}-byte sun_path limit); "
                          "set {} to one that is",
                          protocol::kSocketPathLimit, kControlSocketEnv));
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  text = unicode::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Digits only from here: no second sign, no blanks inside.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

namespace singleton {

std::optional<std::filesystem::path> lock_path() { return in_config_dir(kSeatLockFile); }

std::optional<std::uint32_t> holder_pid() {
  auto path = lock_path();
  if (!path) return std::nullopt;
  auto fd = open_regular(path->c_str(), O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;

  const int err = flock_retrying(fd->get(), LOCK_SH | LOCK_NB);
  if (err == 0) {
    // A shared lock is granted only while nobody holds the exclusive one: the seat is free,
    // whatever the file still says.
    ::flock(fd->get(), LOCK_UN);
    return std::nullopt;
  }
  if (err != EWOULDBLOCK) return std::nullopt;
  // The pid is read from the file just locked, not from whatever the path names by now.
  std::string text;
  if (!read_up_to(fd->get(), kPidTextLimit + 1, text) || text.size() > kPidTextLimit) return std::nullopt;
  auto pid = parse_pid(text);
  if (!pid || *pid < 2) return std::nullopt;
  return pid;
}

Result<void> seat_is_ours() {
  auto path = lock_path();
  if (!path) return {};
  auto fd = open_regular(path->c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd || (fd.error().os_code() != EACCES && fd.error().os_code() != EPERM)) return {};
  if (auto anothers = protocol::anothers_server("open its seat lock", *path)) return fail(std::move(*anothers));
  return {};
}

void clear_record_if_free() { clear_record_if_free_within(std::chrono::milliseconds(500)); }

void clear_record_if_free_within(std::chrono::nanoseconds patience) {
  auto path = lock_path();
  if (!path) return;
  // Neither created nor truncated on open; a FIFO or device in its place is refused, not waited
  // on, and a link in its place is not followed: what it leads to is no seat lock to empty.
  auto fd = open_regular(path->c_str(), O_WRONLY | O_NOFOLLOW);
  if (!fd) return;

  const auto deadline = Clock::now() + patience;
  int err;
  while ((err = flock_retrying(fd->get(), LOCK_EX | LOCK_NB)) == EWOULDBLOCK && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (err != 0) return;
  while (::ftruncate(fd->get(), 0) != 0 && errno == EINTR) {
  }
  ::flock(fd->get(), LOCK_UN);
}

}  // namespace singleton

Error unreachable(Error error, std::string_view advice) {
  if (protocol::is_anothers_server(error)) return error;
  if (auto seat = singleton::seat_is_ours(); !seat) return std::move(seat.error());
  return std::move(error).context(std::string(advice));
}

namespace pidfile {

std::optional<std::filesystem::path> path() { return in_config_dir(kPidRecordFile); }

std::optional<std::uint32_t> read() {
  auto file = path();
  if (!file) return std::nullopt;
  return read_pid_file(*file);
}

void remove() {
  if (auto file = path()) ::unlink(file->c_str());
}

}  // namespace pidfile

namespace procstat {

std::string compact_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  if (value < 10.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

}  // namespace procstat

}  // namespace wexo::local_server
