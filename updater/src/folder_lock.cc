#include "folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/child.h"
#include "fs.h"
#include "launch.h"
#include "outcome.h"

namespace wexo::updater {
namespace {

// How long an install waits for the installed image's folder while another process holds its
// lock, counted in the waits between tries (kLockRetry each): a minute at least, however slowly
// the tries themselves go. Another updater holds it for a check, a swap and a trial of a few
// seconds; a holder that keeps it longer is no install of ours, and the application stays
// closed while the updater waits.
constexpr std::chrono::milliseconds kLockRetry{100};
constexpr std::chrono::seconds kInstallLockWait{60};

// Whether the open file that descriptor `fd` of this process belongs to holds a flock: the
// kernel lists such a lock in the descriptor's fdinfo ("lock:\t1: FLOCK  ADVISORY  WRITE ...").
// Looked at, never taken: a lock taken through an open file this process shares would stay
// with the others that hold it, after the updater ends.
bool holds_flock(int fd) {
  auto info = read_file("/proc/self/fdinfo/" + std::to_string(fd), 64 * 1024);
  if (!info) return false;
  const std::string_view text = info->text();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

// A lock on the folder open at `dir` that this process already holds: one a parent took and
// handed down with its descriptor (as `flock DIR wexo-updater ...` does) belongs to the open file
// this process shares, and taking the folder's lock anew would wait for it in vain. Gives that
// descriptor, which the programs the updater starts no longer inherit; none when no inherited
// one holds a lock. A stranger's lock is never taken for it: it belongs to an open file of the
// stranger's, which no descriptor of this process leads to.
UniqueFd inherited_lock(int dir) {
  struct stat folder;
  if (fstat(dir, &folder) != 0) return UniqueFd();
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return UniqueFd();
  UniqueFd found;
  while (dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long n = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || n == dir || n == dirfd(fds)) continue;
    const int fd = static_cast<int>(n);
    struct stat st;
    if (fstat(fd, &st) == 0 && same_file(st, folder) && holds_flock(fd) && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
      found = UniqueFd(fd);
      break;
    }
  }
  closedir(fds);
  return found;
}

}  // namespace

// Serialises the installs of the image at `current`: an exclusive lock on the folder that holds
// it, taken before the download is checked and held to the end of the new image's trial (or of
// the rollback), so that the backup of an updater that came second is the image the first one
// left, which ran. While another process holds it, the updater says so in the log once and
// waits up to kInstallLockWait; past that it fails. A folder this user cannot read, or one that
// takes no lock, goes without: the lock orders updaters, it checks nothing. The descriptor
// carries the lock, and the programs the updater starts do not inherit it.
Result<UniqueFd> lock_installation(const InstallPlan& plan) {
  const std::string folder = parent_and_name(plan.current.native()).first;
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!dir) return dir;
  const std::string bound = proc::duration_text(kInstallLockWait);
  const auto most = kInstallLockWait / kLockRetry;
  for (std::int64_t waits = 0; flock(dir.get(), LOCK_EX | LOCK_NB) != 0;) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return UniqueFd();
    if (waits == 0) {
      if (UniqueFd held = inherited_lock(dir.get())) return held;
      log_line(plan.log_path, "the folder " + shown(folder) + " is locked by another process; waiting up to " + bound);
    }
    if (waits == most)
      return fail(ErrorKind::TimedOut, "the folder " + shown(folder) + " stayed locked by another process for " + bound);
    sleep_ms(kLockRetry.count());
    ++waits;
  }
  return dir;
}

}  // namespace wexo::updater
