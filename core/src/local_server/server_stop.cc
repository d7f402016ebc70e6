#include "local_server/server_stop.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/child.h"
#include "base/log.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "local_server/housekeeping.h"
#include "protocol/pane/client_msg.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/frame.h"
#include "protocol/pane/pane_connect.h"
#include "settings/atomic_write.h"

namespace wexo::local_server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPoll = 50ms;
constexpr auto kHolderConnect = 1s;      // connecting to a seat holder before the version probe
constexpr auto kHolderReply = 1s;        // the version probe's answer
constexpr auto kEndpointRelease = 6s;    // the pane socket refusing connections after a shutdown
constexpr auto kExitAfterShutdown = 5s;  // the process exiting after a shutdown request
constexpr auto kExitAfterTerm = 6s;
constexpr auto kExitAfterKill = 2s;
// Stopping makes its first connection without retrying; it only must not wait for ever.
constexpr auto kShutdownConnect = 1s;

constexpr std::string_view kOurNames[] = {"wexo-app", "wexo-server", "wexo"};

// Pids are unsigned in the records and signed for the kernel; 2^31 and above turn negative.
std::int32_t as_signed(std::uint32_t pid) { return static_cast<std::int32_t>(pid); }

fs::path proc_entry(std::int32_t pid, std::string_view name) { return fmt::format("/proc/{}/{}", pid, name); }
// A process's stat line, command name or one open file's details take a few hundred bytes.
constexpr std::size_t kProcFileLimit = 64 * 1024;

// The program name in an executable path: its last component, without the mark that the kernel
// appends when the file has been replaced or removed since the process started.
std::optional<std::string> exe_file_name(std::string path) {
  static constexpr std::string_view kDeletedMark = " (deleted)";
  if (path.ends_with(kDeletedMark)) path.resize(path.size() - kDeletedMark.size());
  std::string name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0: the whole text
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> exe_link_name(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return exe_file_name(unicode::lossy(target.native()));
}

void pause_for_poll() { std::this_thread::sleep_for(kPoll); }

void drop_records() {
  pidfile::remove();
  singleton::clear_record_if_free();
}

// The recorded process, pinned by a process descriptor from the moment it is judged: the checks
// that follow and the signals reach this very process, or nothing once it has gone, never a
// process that has taken its pid over in the meantime.
class Target {
 public:
  explicit Target(std::int32_t pid) : pid_(pid) {
    UniqueFd fd = open_pidfd(pid);
    if (fd) fd_ = std::move(fd);
    else gone_ = errno == ESRCH;  // any other failure (an old kernel): signal by pid alone
  }

  bool alive() const {
    if (gone_) return false;
    if (fd_) {
      pollfd exited{fd_.get(), POLLIN, 0};
      if (::poll(&exited, 1, 0) > 0) return false;  // readable once the process has ended
    }
    return process_alive(pid_);
  }

  void signal(int signal_number) const {
    if (fd_) ::syscall(SYS_pidfd_send_signal, fd_.get(), signal_number, nullptr, 0);
    else if (!gone_) ::kill(pid_, signal_number);
  }

  // True once the process is gone, false when it still runs at the end of `limit`.
  bool wait_gone(std::chrono::nanoseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (alive()) {
      if (Clock::now() >= deadline) return false;
      pause_for_poll();
    }
    return true;
  }

 private:
  std::int32_t pid_;
  UniqueFd fd_;
  bool gone_ = false;
};

// Whether the process holds the seat lock through one of its open files. The lock file's content
// names a pid but proves nothing; the kernel lists each lock under the open file that owns it.
bool holds_seat_lock(std::int32_t pid) {
  auto lock = singleton::lock_path();
  struct stat seat;
  if (!lock || ::stat(lock->c_str(), &seat) != 0) return false;
  std::error_code ec;
  for (fs::directory_iterator it(proc_entry(pid, "fd"), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat file;
    if (::stat(it->path().c_str(), &file) != 0 || file.st_dev != seat.st_dev || file.st_ino != seat.st_ino)
      continue;
    auto info = settings::read_file(proc_entry(pid, "fdinfo") / it->path().filename(), kProcFileLimit);
    if (!info) continue;
    for (std::size_t at = 0; at < info->size();) {
      std::size_t eol = std::min(info->find('\n', at), info->size());
      std::string_view line(info->data() + at, eol - at);
      if (line.starts_with("lock:") && line.find(" FLOCK ") != line.npos && line.find(" WRITE ") != line.npos)
        return true;
      at = eol + 1;
    }
  }
  return false;
}

// After a shutdown request: reconnects until the socket refuses, for 6 s at most.
void wait_for_endpoint_release() {
  const auto deadline = Clock::now() + kEndpointRelease;
  while (Clock::now() < deadline) {
    if (!protocol::connect(deadline)) return;
    pause_for_poll();
  }
}

void wait_for_exit(std::int32_t pid) {
  const auto deadline = Clock::now() + kExitAfterShutdown;
  while (process_alive(pid)) {
    if (Clock::now() >= deadline) {
      log::warn(kLogTarget, "daemon pid {} released its endpoint but has not exited yet", pid);
      return;
    }
    pause_for_poll();
  }
}

// Whether the seat holder is to be left alone: it answers a version request with anything at
// all, or closes the connection. It is stranded when it cannot be connected to within 1 s, does
// not take the request, or sends nothing within 1 s.
bool holder_is_serving() {
  const auto deadline = Clock::now() + kHolderConnect;
  auto conn = protocol::connect(deadline);
  while (!conn && Clock::now() < deadline) {
    pause_for_poll();
    conn = protocol::connect(deadline);
  }
  if (!conn) return false;

  const auto connected = Clock::now();
  const auto due = connected + kHolderReply;
  if (auto sent = protocol::ClientMsg{protocol::ClientMsg::Version{}}.encode_until(conn->get(), due); !sent) {
    log::warn(kLogTarget, "daemon version request failed after {}: {}",
              proc::duration_text(Clock::now() - connected), sent.error().to_string());
    return false;
  }
  // The first byte of an answer (or the end of the connection) is all it takes: waiting for the
  // whole frame would let a holder that answers a byte at a time hold us for as long as it likes.
  auto answered = wait_readable(conn->get(), due);
  if (answered && !*answered) {
    log::warn(kLogTarget, "daemon version reply timed out after {}: {}",
              proc::duration_text(Clock::now() - connected), Error::os(EAGAIN).to_string());
    return false;
  }
  return true;  // closed, reset or garbled: something answered, which is no case for a reap
}

}  // namespace

bool process_alive(std::int32_t pid) {
  // 0 and negative numbers address process groups (-1: every process), never one process.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  auto fields = proc_stat_fields(pid);
  return fields && !fields->starts_with('Z');
}

bool exe_names_equal(std::string_view a, std::string_view b) {
  auto program = [](std::string_view name) {
    constexpr std::string_view kExe = ".exe";
    if (name.size() >= kExe.size()) {
      auto tail = name.substr(name.size() - kExe.size());
      bool exe = std::equal(tail.begin(), tail.end(), kExe.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) == y;
      });
      if (exe) name.remove_suffix(kExe.size());
    }
    return name;
  };
  return program(a) == program(b);
}

ProcessIdentity process_identity(std::int32_t pid) {
  if (pid < 1) return ProcessIdentity::Unreadable;
  auto name = exe_link_name(proc_entry(pid, "exe"));
  if (!name) {
    // No executable link (a kernel thread, a zombie, a process we may not inspect): its command
    // name is all there is.
    auto comm = settings::read_text(proc_entry(pid, "comm"), kProcFileLimit);
    if (!comm || unicode::trim(*comm).empty()) return ProcessIdentity::Unreadable;
    name = std::string(unicode::trim(*comm));
  }
  if (auto own = exe_link_name("/proc/self/exe"); own && exe_names_equal(*own, *name)) return ProcessIdentity::Ours;
  for (std::string_view ours : kOurNames)
    if (exe_names_equal(*name, ours)) return ProcessIdentity::Ours;
  return ProcessIdentity::Foreign;
}

std::string seat_holder_note() {
  auto holder = singleton::holder_pid();
  if (!holder) return {};
  const std::uint32_t pid = *holder;
  if (!process_alive(as_signed(pid)))
    return fmt::format("; the server seat is still held, but its recorded pid {} is no longer alive — find "
                       "the holder of daemon.lock before killing anything",
                       pid);
  switch (process_identity(as_signed(pid))) {
    case ProcessIdentity::Ours:
      return fmt::format("; the server seat is still held by pid {}, which could not be reaped — `kill {}` and retry",
                         pid, pid);
    case ProcessIdentity::Foreign:
      return fmt::format("; the server seat is still held, but its recorded pid {} now names an unrelated process "
                         "— find the holder of daemon.lock before killing anything",
                         pid);
    case ProcessIdentity::Unreadable:
      break;
  }
  return fmt::format("; the server seat is still held by pid {}, whose executable can no longer be read — likely "
                     "a stranded server; check it with `ps -p {}` before killing it",
                     pid, pid);
}

void reap_recorded_daemon(std::optional<std::uint32_t> given) {
  auto recorded = given ? given : pidfile::read();
  if (!recorded) recorded = singleton::holder_pid();
  if (!recorded) return;
  const std::int32_t pid = as_signed(*recorded);
  if (pid < 2 || pid == ::getpid()) return drop_records();

  const Target target(pid);
  if (!target.alive()) return drop_records();
  // Only the seat's holder is a server of this configuration: with the seat free, or held under
  // another pid, the records speak of a server that is gone, and the pid may since have gone to
  // anything, a client of ours or another configuration's server included.
  if (singleton::holder_pid() != recorded) return drop_records();
  switch (process_identity(pid)) {
    case ProcessIdentity::Foreign:
      return drop_records();
    case ProcessIdentity::Unreadable:
      log::warn(kLogTarget,
                "recorded daemon pid {} is alive but its executable cannot be identified; keeping its record "
                "and leaving it alone",
                pid);
      return;
    case ProcessIdentity::Ours:
      break;
  }
  // The seat lock's content proves nothing by itself: the process must hold the lock.
  if (!holds_seat_lock(pid)) return drop_records();
  // What /proc said above was about the pinned process only if it still runs now.
  if (!target.alive()) return drop_records();

  log::warn(kLogTarget, "reaping unreachable daemon (pid {}); its sessions will be hung up", pid);
  target.signal(SIGTERM);
  if (target.wait_gone(kExitAfterTerm)) return drop_records();
  target.signal(SIGKILL);
  if (target.wait_gone(kExitAfterKill)) return drop_records();
  log::error(kLogTarget, "daemon pid {} survived SIGKILL; leaving it behind", pid);
}

void stop() {
  auto recorded = pidfile::read();
  if (!recorded) recorded = singleton::holder_pid();
  // Waiting on a low pid would only wait on a system process; our own pid would never exit.
  std::optional<std::uint32_t> usable;
  if (recorded && as_signed(*recorded) >= 5 && as_signed(*recorded) != ::getpid()) usable = recorded;

  if (auto conn = protocol::connect(Clock::now() + kShutdownConnect)) {
    if (protocol::ClientMsg{protocol::ClientMsg::Shutdown{}}.encode(conn->get())) {
      wait_for_endpoint_release();
      conn->reset();
      if (usable) wait_for_exit(as_signed(*usable));
    }
  }
  reap_recorded_daemon(usable);
  if (protocol::endpoint_exists()) protocol::remove_stale_endpoint();
}

void reap_stranded() {
  if (singleton::holder_pid() && holder_is_serving()) return;
  reap_recorded_daemon(std::nullopt);
  if (protocol::endpoint_exists()) protocol::remove_stale_endpoint();
}

}  // namespace wexo::local_server
