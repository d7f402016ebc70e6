#include "swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/posix.h"
#include "stage.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

// The file a copy is written into: the one whose room the check took, else one made now under
// `name` in the stage open at `at`, where nothing is.
UniqueFd copy_target(UniqueFd reserved, int at, const char* name, mode_t mode) {
  if (reserved) return reserved;
  return UniqueFd(openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

// Where no second name can be made and the download cannot be moved (it lies on another file
// system than the stage): the checked download copied from its descriptor into the stage, hashed
// again on the way and compared with the digest it had when checked, so that what takes the
// installed path is bytes the release published even if the download changed since. The copy is
// written under a name of its own, into the file whose room the check took where it took it
// (`reserved`), and takes the installed path in one rename.
Result<void> copy_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                           const fs::path& current, UniqueFd reserved) {
  const int at = stage.dir.get();
  const int from = checked.download.fd.get();
  struct stat st;
  if (fstat(from, &st) != 0) return fail_os(errno);
  UniqueFd to = copy_target(std::move(reserved), at, kIncomingCopy, 0600);
  if (!to) return fail_os(errno);
  auto copied = [&]() -> Result<void> {
    if (lseek(from, 0, SEEK_SET) != 0) return fail_os(errno);
    const checksums::Digest digest = WEXO_TRY(checksums::sha256_fd(from, to.get()));
    if (auto same = checksums::match(asset, checked.digest, digest); !same)
      return fail(checksums::to_error(same.error()));
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || fsync(to.get()) != 0) return fail_os(errno);
    // Closed before it is installed: an image open for writing cannot be started.
    to.reset();
    if (renameat(at, kIncomingCopy, AT_FDCWD, current.c_str()) != 0) return fail_os(errno);
    return {};
  }();
  if (!copied) (void)unlinkat(at, kIncomingCopy, 0);
  return copied;
}

// The error of the checked download no longer found under its name.
Error download_replaced() {
  return Error(ErrorKind::NotFound, "the download was removed or replaced after it was checked");
}

// Where no second name can be made but the download lies on the stage's file system: the
// download itself moves into the stage, while its name still names the file that was hashed, and
// from there takes the installed path in one rename, as a second name would; no copy of it takes
// room. Whatever was moved that is not that file (its name taken by another between the look
// and the move) goes back, and nothing is installed; so does the download when the installed
// path refuses it. Back is never over a file that has taken the download's name since: where the
// file system has no way to move it back so (move_no_replace), it stays in the stage under its
// second name. Gives false, having changed nothing, where the download cannot be moved.
Result<bool> move_in_place(const Download& download, const struct stat& hashed, int at, const fs::path& current) {
  struct stat st;
  if (!download.parent || fstatat(download.parent.get(), download.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(st, hashed))
    return false;
  const auto put_back = [&] { (void)move_no_replace(at, kIncoming, download.parent.get(), download.name.c_str()); };
  if (renameat(download.parent.get(), download.name.c_str(), at, kIncoming) != 0) return false;
  if (fstatat(at, kIncoming, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, hashed)) {
    put_back();
    return fail(download_replaced());
  }
  if (renameat(at, kIncoming, AT_FDCWD, current.c_str()) != 0) {
    const int e = errno;
    put_back();
    return fail_os(e);
  }
  return true;
}

// The checked download (`hashed`) given a second name through its descriptor, which takes the
// installed path; where no such name can be made, moved there (move_in_place), else copied there
// into `reserved` where the check took the copy's room (copy_in_place).
Result<void> link_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                           const fs::path& current, const struct stat& hashed, UniqueFd reserved) {
  const Download& download = checked.download;
  const int at = stage.dir.get();
  const std::string self = "/proc/self/fd/" + std::to_string(download.fd.get());
  auto link_it = [&] { return linkat(AT_FDCWD, self.c_str(), at, kIncoming, AT_SYMLINK_FOLLOW) == 0; };
  bool made = link_it(), there = false;
  if (!made && errno == EEXIST) {
    // The download itself under that name, or what a run killed here left, which goes.
    struct stat st;
    there = fstatat(at, kIncoming, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, hashed);
    if (!there && (unlinkat(at, kIncoming, 0) == 0 || errno == ENOENT)) made = link_it();
  }
  if (!made && !there) {
    const int e = errno;
    // A file that no name leads to any more cannot be named again: the download was replaced or
    // removed after it was checked, and whatever its path names now was never checked.
    if (struct stat now; fstat(download.fd.get(), &now) == 0 && now.st_nlink == 0) return fail(download_replaced());
    if (!link_unavailable(e)) return fail_os(e);
    if (!WEXO_TRY(move_in_place(download, hashed, at, current)))
      WEXO_TRY_VOID(copy_in_place(checked, asset, stage, current, std::move(reserved)));
  } else if (renameat(at, kIncoming, AT_FDCWD, current.c_str()) != 0) {
    const int e = errno;
    if (made) (void)unlinkat(at, kIncoming, 0);
    return fail_os(e);
  }
  return {};
}

}  // namespace

// Keeps the installed image as the backup in the stage while it stays at its own path: as a second
// name where the file system allows one (the one the check made ahead, where it made one and it
// still leads to what stands at the installed path, renamed to the backup's name), else as a
// whole copy (a file system without hard links, such as FAT, or an image the kernel's protected
// hard links keep this user from linking, where the swap by renames used to work). The copy is
// written under another name, into the file whose room the check took where it took it
// (`reserved`), and renamed, so a kill leaves a whole backup or none. Fails with the system's
// error.
Result<void> keep_backup(const fs::path& current, const HeldDir& stage, Reservation reserved) {
  const int at = stage.dir.get();
  if (struct stat installed; lstat(current.c_str(), &installed) == 0 &&
                             WEXO_TRY(reserved.place_link(installed, at, kBackup)))
    return {};
  if (linkat(AT_FDCWD, current.c_str(), at, kBackup, 0) == 0) return {};
  int e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) return fail_os(e);
  auto from = open_regular(current);
  if (!from) return fail_os(e);
  struct stat st;
  if (fstat(from->get(), &st) != 0) return fail_os(errno);
  UniqueFd to = copy_target(reserved.take(), at, kPartial, st.st_mode & 07777);
  if (!to) return fail_os(errno);
  auto copied = [&]() -> int {
    if (auto c = copy_contents(from->get(), to.get()); !c) return c.error().os_code().value_or(EIO);
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || fsync(to.get()) != 0) return errno;
    // Closed before it is renamed: the backup may be started again, which a file open for
    // writing cannot be.
    to.reset();
    return 0;
  }();
  if (copied == 0 && renameat(at, kPartial, at, kBackup) != 0) copied = errno;
  if (copied != 0) {
    (void)unlinkat(at, kPartial, 0);
    return fail_os(copied);
  }
  return {};
}

// Puts the checked download at the installed path: the very file that was hashed gets a second
// name in the stage, made through its descriptor (never through the download's path, which may
// name another file by now; or made so by the check, where it made one and it still leads to
// that file), and that name takes the installed path in one rename; where no such name can be
// made, the download itself is moved there (move_in_place), else a copy of it is
// (copy_in_place). The download's own name goes last, while it still names that file (a moved
// download took it along). A download given through a symbolic link is copied: the file the
// link leads to has a name that is not the download's, which stays, and the installed image is
// a file of its own, which no write to that file reaches. Neither the link nor that file goes.
Result<void> put_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                          const fs::path& current, Reservation reserved) {
  const Download& download = checked.download;
  struct stat hashed;
  if (fstat(download.fd.get(), &hashed) != 0) return fail_os(errno);
  if (download.linked) {
    WEXO_TRY_VOID(copy_in_place(checked, asset, stage, current, reserved.take()));
    return {};
  }
  if (!WEXO_TRY(reserved.place_link(hashed, AT_FDCWD, current.c_str())))
    WEXO_TRY_VOID(link_in_place(checked, asset, stage, current, hashed, reserved.take()));
  struct stat named;
  if (download.parent && fstatat(download.parent.get(), download.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(named, hashed))
    (void)unlinkat(download.parent.get(), download.name.c_str(), 0);
  return {};
}

}  // namespace wexo::updater
