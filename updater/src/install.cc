#include "install.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "base/child.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "checksums.h"
#include "image.h"
#include "outcome.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReverifying = "re-verifying the staged wexo update";
// Names in the stage directory: the backup, the backup's copy while it is written, and the second
// name the checked download takes just before it takes the installed path.
constexpr const char* kBackup = kBackupName.data();
constexpr const char* kPartial = "previous.AppImage.partial";
constexpr const char* kIncoming = "incoming.AppImage";
// The download's copy while it is written, where it cannot have a second name.
constexpr const char* kIncomingCopy = "incoming.AppImage.partial";
// The name a link is tried under to learn whether the swap will have to copy.
constexpr const char* kLinkProbe = "link-probe.AppImage";

// How long an install waits for the installed image's folder while another process holds its
// lock, counted in the waits between tries (kLockRetry each): a minute at least, however slowly
// the tries themselves go. Another updater holds it for a check, a swap and a trial of a few
// seconds; a holder that keeps it longer is no install of ours, and the application stays
// closed while the updater waits.
constexpr std::chrono::milliseconds kLockRetry{100};
constexpr std::chrono::seconds kInstallLockWait{60};
// What two images are compared by at a time, and the largest compared at all: an image is a few
// hundred megabytes, and a backup past the limit is kept rather than read.
constexpr std::size_t kCompareChunk = 1 << 20;
constexpr std::uint64_t kCompareLimit = std::uint64_t{8} << 30;

// Monotonic sleep that resumes for the remaining time when a signal interrupts it.
void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
  }
}

// Waits for the application to exit. A pid of 0 or one beyond the signed 32-bit range names no
// single process (kill would address a process group or fail), so it counts as gone.
void wait_for_parent(std::uint32_t parent_pid) {
  if (parent_pid == 0 || parent_pid > static_cast<std::uint32_t>(INT_MAX)) return;
  auto pid = static_cast<pid_t>(parent_pid);
  if (getppid() == pid) {
    while (getppid() == pid) sleep_ms(100);
    return;
  }
  while (kill(pid, 0) == 0) sleep_ms(100);
}

// Whether the folder `dir` is `stage` (a device and inode) or lies below it.
bool within(const fs::path& dir, const struct stat& stage) {
  UniqueFd at(open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!at || fstat(at.get(), &st) != 0) return false;
  for (;;) {
    if (same_file(st, stage)) return true;
    UniqueFd up(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st;
    if (!up || fstat(up.get(), &up_st) != 0) return false;
    if (same_file(up_st, st)) return false;  // the root
    at = std::move(up);
    st = up_st;
  }
}

// Why the stage directory must not be used, if it must not. It is emptied and removed on several
// roads: given as the installed image itself (by its path, a link or another hard link; or, where
// the installed path leads to a folder, as that folder), as any other file, or as the folder of
// the installed image or one above it (by the path given or by the file it leads to), it would
// take the application or a user's file with it.
Result<void> check_stage(const InstallPlan& plan, const HeldDir& stage) {
  const auto refused = [&](std::string what) {
    return fail(ErrorKind::InvalidInput, "the stage directory " + shown(plan.stage_dir) + " " + what +
                                             "; refusing to stage the update there");
  };
  struct stat st;
  if (!stage.dir) {
    // Something that is no directory stands at the stage's path; a path that leads nowhere holds
    // nothing to remove, and the check says why nothing can be staged there.
    if (stage.error != ENOTDIR || !stage.parent || fstatat(stage.parent.get(), stage.name.c_str(), &st, 0) != 0)
      return {};
  } else if (fstat(stage.dir.get(), &st) != 0) {
    return fail(Error::last_os().context("locking the stage directory " + shown(plan.stage_dir)));
  }
  if (struct stat installed; stat(plan.current.c_str(), &installed) == 0 && same_file(st, installed))
    return refused("is the installed AppImage " + shown(plan.current));
  if (!S_ISDIR(st.st_mode)) return refused("is not a directory");
  std::error_code ec;
  fs::path real = fs::canonical(plan.current, ec);
  if (within(plan.current.parent_path(), st) || (!ec && within(real.parent_path(), st)))
    return refused("holds the installed AppImage " + shown(plan.current));
  return {};
}

// The checked download is given its second name through /proc/self/fd, which only a mounted
// /proc has: without it, the update is refused before anything changes rather than failing
// once the swap has begun.
Result<void> check_proc() {
  UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat opened, named;
  if (!root || fstat(root.get(), &opened) != 0) return fail(Error::last_os().context("opening /"));
  const std::string self = "/proc/self/fd/" + std::to_string(root.get());
  if (stat(self.c_str(), &named) != 0 || !same_file(opened, named))
    return fail(ErrorKind::NotFound,
                "the proc file system is not mounted at /proc; the checked download cannot be installed without it");
  return {};
}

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

// Removes the stage directory unless it holds the backup: after a failed restore that backup is
// the only copy of the installed application.
void remove_stage(const InstallPlan& plan, const HeldDir& stage) {
  struct stat st;
  if (stage.dir && fstatat(stage.dir.get(), kBackup, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    log_line(plan.log_path, "keeping " + shown(plan.stage_dir) + ": it holds " + shown(plan.stage_dir / kBackupName));
    return;
  }
  (void)remove_dir(stage);
}

// A refusal before the update began, where no other updater will finish it: the road of a failed
// check, but for the stage directory, which is not this run's to remove. The application is
// waited for as ever (it quits for the update), then started again.
Result<void> refuse(const InstallPlan& plan, Error error) {
  wait_for_parent(plan.parent_pid);
  const std::string text = error.to_string();
  log_line(plan.log_path, text);
  report_outcome(plan.result_file, plan.log_path, plan.version, text);
  (void)launch_app(plan.current);
  return fail(std::move(error));
}

// The end of a failed check, or of anything else found before the swap begins: nothing of the
// installation has changed, the stage goes (unless it holds a backup), and the application the
// installed image is comes back.
Result<void> fail_check(const InstallPlan& plan, const HeldDir& stage, Error error) {
  const std::string text = error.to_string();
  log_line(plan.log_path, text);
  remove_stage(plan, stage);
  report_outcome(plan.result_file, plan.log_path, plan.version, text);
  (void)launch_app(plan.current);
  return fail(std::move(error));
}

// The failure end of the swap: the outcome says what failed, and nothing is started, so the
// application stays closed.
Result<void> fail_swap(const InstallPlan& plan, Error error) {
  const std::string text = error.to_string();
  report_outcome(plan.result_file, plan.log_path, plan.version, text);
  log_line(plan.log_path, text);
  return fail(std::move(error));
}

// Whether the file open at `fd` may not be renamed or removed, nor (a folder) have its entries
// renamed or removed, by anyone, root included: it is immutable or append-only (chattr +i, +a).
// A file system that keeps no such flags has none.
bool fixed_in_place(int fd) {
  int flags = 0;
  return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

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

// Whether the regular files open at `a` and `b`, both `size` bytes long when they were opened,
// hold the same bytes: each is read through its own descriptor as far as that size and one byte
// past it, so that one that grew or shrank since differs, and no read goes on for ever.
bool same_bytes(int a, int b, std::uint64_t size) {
  if (size > kCompareLimit) return false;
  // As many bytes as asked, fewer only at the end of the file; none on an error.
  const auto fill = [](int fd, std::span<std::uint8_t> buf) -> std::optional<std::size_t> {
    std::size_t got = 0;
    while (got < buf.size()) {
      auto n = read_some(fd, buf.subspan(got));
      if (!n) return std::nullopt;
      if (*n == 0) break;
      got += *n;
    }
    return got;
  };
  auto buf_a = std::make_unique_for_overwrite<std::uint8_t[]>(kCompareChunk);
  auto buf_b = std::make_unique_for_overwrite<std::uint8_t[]>(kCompareChunk);
  for (std::uint64_t done = 0; done <= size;) {
    // The last round asks for the byte past the end, which neither may have.
    const std::size_t want =
        done == size ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, size - done));
    auto n = fill(a, std::span(buf_a.get(), want));
    auto m = fill(b, std::span(buf_b.get(), want));
    if (!n || !m || *n != *m) return false;
    if (done == size) return *n == 0;
    if (*n != want || !std::equal(buf_a.get(), buf_a.get() + want, buf_b.get())) return false;
    done += want;
  }
  return false;
}

// Whether the backup in the stage open at `at` is the image installed at `current`: the same
// file (by the installed path or the file its link leads to), or a regular file of the same
// bytes. Both are looked at through descriptors opened here, never by their paths again; gives
// the backup as it was looked at, to know it again.
std::optional<struct stat> backup_of_installed(int at, const fs::path& current) {
  auto backup = open_regular_at(at, kBackup);
  auto installed = wexo::open_regular(current.c_str());
  struct stat a, b;
  if (!backup || !installed || fstat(backup->get(), &a) != 0 || fstat(installed->get(), &b) != 0) return std::nullopt;
  if (same_file(a, b) ||
      (a.st_size == b.st_size && same_bytes(backup->get(), installed->get(), static_cast<std::uint64_t>(a.st_size))))
    return a;
  return std::nullopt;
}

// Keeps the installed image as the backup in the stage while it stays at its own path: as a second
// name where the file system allows one, else as a whole copy (a file system without hard links,
// such as FAT, or an image the kernel's protected hard links keep this user from linking, where
// the swap by renames used to work). The copy is written under another name and renamed, so a
// kill leaves a whole backup or none. Fails with the system's error.
Result<void> keep_backup(const fs::path& current, const HeldDir& stage) {
  const int at = stage.dir.get();
  if (linkat(AT_FDCWD, current.c_str(), at, kBackup, 0) == 0) return {};
  int e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) return fail_os(e);
  auto from = open_regular(current);
  if (!from) return fail_os(e);
  struct stat st;
  if (fstat(from->get(), &st) != 0) return fail_os(errno);
  (void)unlinkat(at, kPartial, 0);
  UniqueFd to(openat(at, kPartial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (!to) return fail_os(errno);
  auto copied = [&]() -> int {
    if (auto c = copy_contents(from->get(), to.get()); !c) return c.error().os_code().value_or(EIO);
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || fsync(to.get()) != 0) return errno;
    return 0;
  }();
  if (copied == 0 && renameat(at, kPartial, at, kBackup) != 0) copied = errno;
  if (copied != 0) {
    (void)unlinkat(at, kPartial, 0);
    return fail_os(copied);
  }
  return {};
}

// The download once checked: the open file, and the digest it had then.
//
// What a successful outcome claims: the file that takes the installed path is the one that was
// hashed, whatever the download's path names by then; where it is copied, the copy holds the
// bytes that were hashed (they are hashed again on the way). Where it takes the installed path
// as a second name, bytes written into that same file after it was hashed go with it: whoever
// can write the download in place can write the installed image later just as well, so the check
// never guarded against them.
struct Checked {
  Download download;
  checksums::Digest digest;
};

// Whether a refused link is the file system's or this user's lack of the right to one: FAT and
// exFAT have no hard links, the kernel's protected hard links and a full link count refuse one,
// and a download on another file system than the stage cannot be linked into it. A move or a
// copy does the same work there.
bool link_unavailable(int e) { return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV; }

// Where no second name can be made and the download cannot be moved (it lies on another file
// system than the stage): the checked download copied from its descriptor into the stage, hashed
// again on the way and compared with the digest it had when checked, so that what takes the
// installed path is bytes the release published even if the download changed since. The copy is
// written under a name of its own and takes the installed path in one rename.
Result<void> copy_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                           const fs::path& current) {
  const int at = stage.dir.get();
  const int from = checked.download.fd.get();
  struct stat st;
  if (fstat(from, &st) != 0) return fail_os(errno);
  (void)unlinkat(at, kIncomingCopy, 0);
  UniqueFd to(openat(at, kIncomingCopy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return fail_os(errno);
  auto copied = [&]() -> Result<void> {
    if (lseek(from, 0, SEEK_SET) != 0) return fail_os(errno);
    const checksums::Digest digest = WEXO_TRY(checksums::sha256_fd(from, to.get()));
    if (auto same = checksums::match(asset, checked.digest, digest); !same)
      return fail(checksums::to_error(same.error()));
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || fsync(to.get()) != 0) return fail_os(errno);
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
// and the move) goes back, and nothing is installed. Gives false, having changed nothing, where
// the download cannot be moved.
Result<bool> move_in_place(const Download& download, const struct stat& hashed, int at, const fs::path& current) {
  struct stat st;
  if (!download.parent || fstatat(download.parent.get(), download.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(st, hashed))
    return false;
  const auto put_back = [&] {
    (void)renameat2(at, kIncoming, download.parent.get(), download.name.c_str(), RENAME_NOREPLACE);
  };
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

// Puts the checked download at the installed path: the very file that was hashed gets a second
// name in the stage, made through its descriptor (never through the download's path, which may
// name another file by now), and that name takes the installed path in one rename; where no such
// name can be made, the download itself is moved there (move_in_place), else a copy of it is
// (copy_in_place). The download's own name goes last, while it still names that file (a moved
// download took it along).
Result<void> put_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                          const fs::path& current) {
  const Download& download = checked.download;
  const int at = stage.dir.get();
  struct stat hashed;
  if (fstat(download.fd.get(), &hashed) != 0) return fail_os(errno);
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
    if (fstat(download.fd.get(), &hashed) == 0 && hashed.st_nlink == 0) return fail(download_replaced());
    if (!link_unavailable(e)) return fail_os(e);
    if (!WEXO_TRY(move_in_place(download, hashed, at, current)))
      WEXO_TRY_VOID(copy_in_place(checked, asset, stage, current));
  } else if (renameat(at, kIncoming, AT_FDCWD, current.c_str()) != 0) {
    const int e = errno;
    if (made) (void)unlinkat(at, kIncoming, 0);
    return fail_os(e);
  }
  struct stat named;
  if (download.parent && fstatat(download.parent.get(), download.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(named, hashed))
    (void)unlinkat(download.parent.get(), download.name.c_str(), 0);
  return {};
}

// Whether a second name of the file `from` names (through the folder open at `from_at`, with
// `flags` as linkat takes them) can be made in the stage: tried under a name of its own, which
// goes again at once. A link refused for want of room counts as none: the swap could not make
// it either.
bool can_link(int from_at, const char* from, int flags, int stage) {
  (void)unlinkat(stage, kLinkProbe, 0);
  if (linkat(from_at, from, stage, kLinkProbe, flags) != 0) return !link_unavailable(errno) && errno != ENOSPC;
  (void)unlinkat(stage, kLinkProbe, 0);
  return true;
}

// What a run killed before the end of its swap left in the stage, once looked at.
struct Leftovers {
  std::uint64_t freed = 0;   // the bytes that what was dropped gives back
  bool backup_kept = false;  // a backup that may be the only copy of an image that ran
};

// Drops from the stage open at `at` what the swap would drop or overwrite anyway: the copies a
// run was writing (the backup's, the download's), the name a link was tried under, a second name
// of the download that is not the checked download (`hashed`), a link at the backup's name that
// leads nowhere, and a backup that is the installed image or a copy of it (a run killed before
// its swap put the new image in place). A backup of other bytes stays: after a trial cut short it
// is the only copy of the image that ran, and the swap refuses to go on over it. Folders are
// never taken for these files.
Leftovers drop_leftovers(const fs::path& current, const struct stat& hashed, int at) {
  Leftovers left;
  const auto drop = [&](const char* name, const struct stat& st) {
    // Blocks come back only when no other name holds them.
    if (unlinkat(at, name, 0) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
      left.freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  struct stat st;
  for (const char* name : {kPartial, kIncomingCopy, kLinkProbe})
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) drop(name, st);
  if (fstatat(at, kIncoming, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) && !same_file(st, hashed))
    drop(kIncoming, st);
  if (fstatat(at, kBackup, &st, AT_SYMLINK_NOFOLLOW) != 0) return left;
  struct stat target;
  if (S_ISLNK(st.st_mode) && fstatat(at, kBackup, &target, 0) != 0) {
    // A link that leads nowhere holds no image (an earlier updater kept an installed relative link
    // as itself and left it dangling in a kept stage).
    drop(kBackup, st);
  } else if (auto same = backup_of_installed(at, current);
             same && fstatat(at, kBackup, &target, 0) == 0 && same_file(target, *same)) {
    drop(kBackup, st);
  } else {
    left.backup_kept = true;
  }
  return left;
}

// Room in the stage's file system for the copies the swap makes where no second name can be
// made: the backup's, and the download's where it lies on another file system (one on the same
// is moved instead). What a killed run left there goes first, and the room it held counts as
// free. Where there is room for both copies, nothing more is looked at; else a link of each is
// tried, to learn which copies there will be. Nothing of the installation changes here, so that
// an update without room is refused as a failed check is.
Result<void> check_room(const InstallPlan& plan, const Download& download, const HeldDir& stage) {
  const int at = stage.dir.get();
  struct stat downloaded;
  if (fstat(download.fd.get(), &downloaded) != 0)
    return fail(Error::last_os().context("reading " + shown(download.path)));
  // Measured before the leftovers go: a file system may give back a removed file's blocks only
  // later (at its next commit), and what they held is counted instead.
  struct statvfs vfs;
  const std::optional<Room> told = fstatvfs(at, &vfs) == 0 ? room_of(vfs) : std::nullopt;
  const Leftovers left = drop_leftovers(plan.current, downloaded, at);
  // A backup that may be the only copy of an image that ran stops the swap before it copies
  // anything, with its own error: the room plays no part. A file system that tells nothing of its
  // room is not refused for it either: the swap finds out, and a copy that finds no room fails
  // with the installed image untouched.
  if (left.backup_kept || !told) return {};
  const std::uint64_t unit = told->block;
  std::uint64_t room = 0;
  if (__builtin_add_overflow(told->free, left.freed, &room)) room = std::numeric_limits<std::uint64_t>::max();
  // What a copy of a file takes, in whole blocks.
  const auto blocks = [&](const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    return (size + unit - 1) / unit * unit;
  };
  struct stat installed;
  std::uint64_t backup =
      stat(plan.current.c_str(), &installed) == 0 && S_ISREG(installed.st_mode) ? blocks(installed) : 0;
  std::uint64_t incoming = blocks(downloaded);
  if (room >= backup + incoming) return {};
  if (backup && can_link(AT_FDCWD, plan.current.c_str(), 0, at)) backup = 0;
  const std::string self = "/proc/self/fd/" + std::to_string(download.fd.get());
  if (can_link(AT_FDCWD, self.c_str(), AT_SYMLINK_FOLLOW, at) ||
      (download.parent && same_mount(download.parent.get(), at)))
    incoming = 0;
  if (room >= backup + incoming) return {};
  // The need is shown rounded up and the room down: the two never read as the same figure.
  return fail(ErrorKind::Other, "not enough free space on " + shown(plan.stage_dir) + ": the install needs " +
                                    size_text(backup + incoming, Rounding::Up) + " and " + size_text(room) +
                                    " is free");
}

// The checked download that a run killed in its swap moved into the stage (where no second name
// of it could be made) and left there under its second name; none when there is no such file.
std::optional<Download> stranded_download(const HeldDir& stage) {
  if (!stage.dir) return std::nullopt;
  auto fd = open_regular_at(stage.dir.get(), kIncoming, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  // Its folder held apart from the stage's, as a download's is; without it the download's own
  // error stands.
  UniqueFd parent(openat(stage.dir.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return std::nullopt;
  Download d;
  d.path = stage.path / kIncoming;
  d.fd = std::move(*fd);
  d.parent = std::move(parent);
  d.name = kIncoming;
  return d;
}

// The checks of the download, all made through one open file: the one that is then installed.
// Where the download is gone from its path, the one a killed run left in the stage takes its
// place when it passes the check against the checksum list; anything else there is no download
// of this release, and the download's own error stands.
Result<Checked> check_download(const InstallPlan& plan, const HeldDir& stage) {
  auto opened = open_download(plan.archive);
  std::optional<checksums::Digest> digest;
  if (!opened && opened.error().os_code() == ENOENT) {
    if (std::optional<Download> stranded = stranded_download(stage)) {
      if (auto d = verify_archive(*stranded, plan.checksums, plan.asset_name)) {
        opened = std::move(*stranded);
        digest = *d;
      }
    }
  }
  Download download = WEXO_TRY(std::move(opened));
  if (!digest) digest = WEXO_TRY(verify_archive(download, plan.checksums, plan.asset_name));
  WEXO_TRY_VOID(verify_update(download, stage, plan.version));
  WEXO_TRY_VOID(check_room(plan, download, stage));
  return Checked{std::move(download), *digest};
}

}  // namespace

Result<checksums::Digest> verify_archive(const Download& archive, const fs::path& checksums, std::string_view asset) {
  // The image is hashed as it is read rather than held whole, and only once the list has an entry
  // for it.
  const FileBytes list = WEXO_TRY(read_file(checksums, kChecksumListLimit));
  std::string_view text = list.text();
  if (!unicode::is_valid_utf8(text))
    return fail(
        Error(ErrorKind::InvalidData, "stream did not contain valid UTF-8").context("reading " + shown(checksums)));
  auto expected = checksums::expected_digest(text, asset);
  if (!expected) return fail(checksums::to_error(expected.error()));
  auto digest = checksums::sha256_fd(archive.fd.get());
  // A read that failed has the system's error; the library's own failure has none.
  if (!digest && digest.error().os_code())
    return fail(std::move(digest.error()).context("reading " + shown(archive.path)));
  if (!digest) return fail(checksums::to_error(checksums::Unhashed{std::string(asset), digest.error().to_string()}));
  if (auto r = checksums::match(asset, *expected, *digest); !r) return fail(checksums::to_error(r.error()));
  return *digest;
}

Result<void> launch_app(const fs::path& image) {
  proc::Command command(proc::path_to_run(image.native()));
  command.in = proc::Stdio::null();
  command.out = proc::Stdio::null();
  command.err = proc::Stdio::null();
  auto child = proc::spawn(command);
  if (!child) return fail(std::move(child.error()).context("launching " + shown(image)));
  WatchedChild watched = watch(child->pid);
  sleep_ms(1000);
  auto status = watched.try_wait();
  if (!status) return fail(std::move(status.error()).context("checking the relaunched app"));
  if (*status) return fail(ErrorKind::Other, "the relaunched app exited immediately with " + (*status)->to_string());
  return {};
}

Result<void> install(const InstallPlan& plan) {
  // Held to the end: its descriptor carries the lock, and every step in the stage goes through it.
  auto locked = lock_stage(plan.stage_dir);
  if (!locked) {
    // The stage is another updater's, and so are the update, its outcome and the relaunch.
    if (locked.error().kind() == ErrorKind::WouldBlock) {
      log_line(plan.log_path, locked.error().to_string());
      return fail(std::move(locked.error()));
    }
    return refuse(plan, std::move(locked.error()));
  }
  const HeldDir& stage = *locked;
  if (auto fit = check_stage(plan, stage); !fit) return refuse(plan, std::move(fit.error()));
  if (auto proc = check_proc(); !proc) return refuse(plan, std::move(proc.error()));
  wait_for_parent(plan.parent_pid);
  log_line(plan.log_path, kReverifying);
  // One install of an image at a time, from its check to the end of the new image's first second.
  auto installing = lock_installation(plan);
  if (!installing) return fail_check(plan, stage, std::move(installing.error()));
  auto checked = check_download(plan, stage);
  if (!checked) return fail_check(plan, stage, std::move(checked.error()));

  log_line(plan.log_path, "replacing " + shown(plan.current));
  // From the swap to the end of the rollback, a logout's SIGHUP or SIGTERM (or a ^C) waits: it
  // would leave the image that was being tried installed and the one that ran only in the stage.
  // A signal that came meanwhile is delivered as the hold ends.
  const wexo::BlockedSignals held{SIGHUP, SIGINT, SIGTERM};
  const int at = stage.dir.get();
  // What a killed run left went with the check: a backup still here may be the only copy of the
  // image that ran.
  if (struct stat st; fstatat(at, kBackup, &st, 0) == 0)
    return fail_swap(plan, Error(ErrorKind::AlreadyExists, "the update staging backup already exists: " +
                                                               shown(plan.stage_dir / kBackupName)));
  struct stat st;
  mode_t mode = stat(plan.current.c_str(), &st) == 0 ? ((st.st_mode & 07777) | 0700) : 0755;
  if (fchmod(checked->download.fd.get(), mode) != 0)
    return fail_swap(plan, Error::last_os().context("setting the mode of " + shown(checked->download.path)));
  if (auto replaceable = check_replaceable(plan.current, stage); !replaceable)
    return fail_swap(plan, std::move(replaceable.error()).context("moving the current AppImage aside"));
  // The backup is kept beside the installed image, and the new image then takes the installed
  // path in one rename: killed at any moment, the updater leaves a whole image there.
  if (auto kept = keep_backup(plan.current, stage); !kept)
    return fail_swap(plan, std::move(kept.error()).context("moving the current AppImage aside"));
  if (auto placed = put_in_place(*checked, plan.asset_name, stage, plan.current); !placed) {
    Error error = std::move(placed.error()).context("putting the staged AppImage in place");
    // The installed image never left its path: only its second name goes, then the stage (which
    // is kept should that name remain).
    (void)unlinkat(at, kBackup, 0);
    remove_stage(plan, stage);
    return fail_swap(plan, std::move(error));
  }

  auto launched = launch_app(plan.current);
  if (launched) {
    // The backup is what stood at the installed path, a symbolic link included: the link goes,
    // never what it leads to.
    (void)remove_below(at, plan.stage_dir, kBackupName);
    remove_stage(plan, stage);
    report_outcome(plan.result_file, plan.log_path, plan.version, std::nullopt);
    return {};
  }
  const std::string l = launched.error().to_string();
  // Back in one rename too, over the image that failed, which stays should that rename fail.
  if (renameat(at, kBackup, AT_FDCWD, plan.current.c_str()) != 0) {
    // The failed restore's own error, told after the launch that made it needed.
    Error error = Error::last_os().context(l + "; restoring the previous image");
    const std::string text = error.to_string();
    report_outcome(plan.result_file, plan.log_path, plan.version, text);
    log_line(plan.log_path, text);
    return fail(std::move(error));
  }
  remove_stage(plan, stage);
  report_outcome(plan.result_file, plan.log_path, plan.version, l);
  (void)launch_app(plan.current);
  log_line(plan.log_path, l);
  return fail(std::move(launched.error()));
}

}  // namespace wexo::updater
