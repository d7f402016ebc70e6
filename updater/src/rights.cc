#include "rights.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/posix.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

// Whether the file open at `fd` may not be renamed or removed, nor (a folder) have its entries
// renamed or removed, by anyone, root included: it is immutable or append-only (chattr +i, +a).
// A file system that keeps no such flags has none.
bool fixed_in_place(int fd) {
  int flags = 0;
  return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace

// Whether this user may replace the entry at `current` in its folder, as the swap does: write and
// search rights on the folder (a read-only mount says so too), and in a sticky folder (such as
// /tmp) the entry's or the folder's ownership; and neither the image, nor its folder, nor the
// stage that the swap renames out of may be immutable or append-only, which no right overrides.
// Checked before the backup is made, which may be a whole copy of the image. Fails with the
// system's error.
Result<void> check_replaceable(const fs::path& current, const HeldDir& stage) {
  const std::string folder = parent_and_name(current.native()).first;
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail_os(errno);
  struct stat dir, entry;
  if (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && lstat(current.c_str(), &entry) == 0) {
    const uid_t me = geteuid();
    if (me != 0 && me != dir.st_uid && me != entry.st_uid) return fail_os(EPERM);
  }
  // The flags are asked of a regular file or a folder only (a device would take the request as
  // its own), each opened without waiting; one that cannot be opened is left to the swap. The
  // entry at the installed path is what the swap renames: a link there carries no flags.
  UniqueFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  auto image = wexo::open_regular(current.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fixed_in_place(parent.get()) || (image && fixed_in_place(image->get())) || fixed_in_place(stage.dir.get()))
    return fail_os(EPERM);
  return {};
}

}  // namespace wexo::updater
