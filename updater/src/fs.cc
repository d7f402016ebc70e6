#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::updater {

bool same_mount(int a, int b) {
  struct statx sa, sb;
  if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) != 0 || statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) != 0)
    return false;
  if (sa.stx_dev_major != sb.stx_dev_major || sa.stx_dev_minor != sb.stx_dev_minor) return false;
  if ((sa.stx_mask & STATX_MNT_ID) && (sb.stx_mask & STATX_MNT_ID)) return sa.stx_mnt_id == sb.stx_mnt_id;
  return true;
}

namespace {

// How many folders on the way down keep their descriptors while a tree is removed; one above
// them is found again through ".." of the one below it.
constexpr std::size_t kHeldLevels = 16;

// Empties the directory open at `top` and everything below it, without recursion and with at
// most kHeldLevels + 2 descriptors however deep the tree: a tree of any depth is removed, where
// one call per level would run out of stack. Entries are reached only relative to their folder's
// descriptor, so a symbolic link met on the way is removed as a link and a directory swapped for
// a link while we work is never entered (O_NOFOLLOW); a folder on another mount is left alone
// (EBUSY, as removing a mount point gives); a folder found again through ".." must be the one
// that was left, else the removal stops there. What cannot be removed stays, and the first
// error is returned. With `spare`, the entry that is that file (by its device and inode, wherever
// below `top` it lies: a file or a link, never a folder) stays, and with it the folders on the way
// to it; that is no error.
int remove_contents(int top, const struct stat* spare = nullptr) {
  struct Level {
    UniqueFd fd;                   // none once let go
    struct stat st;                // to know it again through ".."
    std::string name;              // in the level above
    std::set<std::string> kept;    // what could not be removed in it
  };
  std::vector<Level> path;  // the folders entered below `top`, the last the one being emptied
  std::set<std::string> top_kept;
  int first_error = 0;
  const auto note = [&](int e) {
    if (e && !first_error) first_error = e;
  };
  int at = top;
  for (;;) {
    std::set<std::string>& kept = path.empty() ? top_kept : path.back().kept;
    // Everything in `at` but its folders goes; the first folder met is entered.
    int listed = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return errno;
    DIR* dir = fdopendir(listed);
    if (!dir) {
      const int e = errno;
      close(listed);
      return e;
    }
    rewinddir(dir);  // the duplicate shares the offset of an earlier listing
    std::optional<std::string> enter;
    int unlink_error = 0;  // why the entry to enter could not simply be unlinked
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir);
      if (!entry) {
        // A listing that fails is not a folder emptied: what it holds stays, and says why.
        if (errno != 0) note(errno);
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || kept.contains(name)) continue;
      if (struct stat st; spare && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          !S_ISDIR(st.st_mode) && same_file(st, *spare)) {
        kept.insert(name);
        continue;
      }
      if (unlinkat(at, name.c_str(), 0) == 0) continue;
      if (errno != EISDIR && errno != EPERM) {
        note(errno);
        kept.insert(name);
        continue;
      }
      unlink_error = errno;
      enter = name;
      break;
    }
    closedir(dir);
    if (enter) {
      UniqueFd sub(openat(at, enter->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      struct stat st;
      // No folder after all (an EPERM from a file that may not be removed): the EPERM says why.
      const int e = !sub ? (errno == ENOTDIR ? unlink_error : errno)
                    : !same_mount(at, sub.get()) ? EBUSY
                    : fstat(sub.get(), &st) != 0 ? errno
                                                 : 0;
      if (e) {
        note(e);
        kept.insert(*enter);
        continue;
      }
      path.push_back({std::move(sub), st, std::move(*enter), {}});
      if (path.size() > kHeldLevels) path[path.size() - 1 - kHeldLevels].fd.reset();
      at = path.back().fd.get();
      continue;
    }
    if (path.empty()) return first_error;
    // `at` holds only what could not be removed: it goes now when that is nothing.
    Level done = std::move(path.back());
    path.pop_back();
    if (!path.empty() && !path.back().fd) {
      UniqueFd up(openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      struct stat st;
      if (!up || fstat(up.get(), &st) != 0) return first_error ? first_error : errno;
      if (!same_file(st, path.back().st)) return first_error ? first_error : ENOENT;
      path.back().fd = std::move(up);
    }
    at = path.empty() ? top : path.back().fd.get();
    std::set<std::string>& above = path.empty() ? top_kept : path.back().kept;
    if (!done.kept.empty()) {
      above.insert(done.name);
    } else if (unlinkat(at, done.name.c_str(), AT_REMOVEDIR) != 0) {
      note(errno);
      above.insert(done.name);
    }
  }
}

// Removes the entry `name` of the directory open at `dir_fd`: a directory with everything in it,
// anything else (a symbolic link included) as itself. A directory on another mount is left alone
// (EBUSY, as removing a mount point gives).
int remove_entry(int dir_fd, const char* name) {
  if (unlinkat(dir_fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  UniqueFd sub(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!sub) return errno;
  if (!same_mount(dir_fd, sub.get())) return EBUSY;
  int e = remove_contents(sub.get());
  if (!e && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) e = errno;
  return e;
}

// The names of `relative` in order, without empty ones and ".".
std::vector<std::string> names_of(const std::filesystem::path& relative) {
  std::vector<std::string> names;
  for (const auto& n : relative)
    if (!n.empty() && n != "." && n != "/") names.push_back(n.native());
  return names;
}

}  // namespace

std::string shown(const std::filesystem::path& path) { return unicode::lossy(path.native()); }

std::string size_text(std::uint64_t bytes, Rounding rounding) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Tenths of the first unit whose whole part, once rounded, is below 1024: 1023.95 KiB rounded
  // up is 1.0 MiB.
  std::size_t unit = 0;
  unsigned __int128 scale = 1024, tenths = 0;
  for (;; scale *= 1024, ++unit) {
    const unsigned __int128 t = static_cast<unsigned __int128>(bytes) * 10;
    tenths = rounding == Rounding::Up ? (t + scale - 1) / scale : t / scale;
    if (tenths < 10240 || unit + 1 == std::size(kUnits)) break;
  }
  const auto whole = static_cast<std::uint64_t>(tenths / 10), tenth = static_cast<std::uint64_t>(tenths % 10);
  return std::to_string(whole) + "." + std::to_string(tenth) + " " + kUnits[unit];
}

std::optional<Room> room_of(const struct statvfs& vfs) {
  const std::uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (vfs.f_blocks == 0 || block == 0) return std::nullopt;
  std::uint64_t free = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail), block, &free))
    free = std::numeric_limits<std::uint64_t>::max();
  return Room{block, free};
}

std::optional<std::uint64_t> free_inodes(const struct statvfs& vfs) {
  if (vfs.f_files == 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_favail);
}

std::pair<std::string, std::string> parent_and_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return {"/", "."};
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return {parent.empty() ? "/" : parent, path.substr(slash + 1)};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool lies_within(int dir, const struct stat& top) {
  UniqueFd at(openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!at || fstat(at.get(), &st) != 0) return false;
  for (;;) {
    if (same_file(st, top)) return true;
    UniqueFd up(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st;
    if (!up || fstat(up.get(), &up_st) != 0) return false;
    if (same_file(up_st, st)) return false;  // the root
    at = std::move(up);
    st = up_st;
  }
}

bool lies_within(const std::filesystem::path& dir, const struct stat& top) {
  UniqueFd at(open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return at && lies_within(at.get(), top);
}

std::vector<Place> places_of(const std::filesystem::path& path) {
  std::vector<Place> places;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  for (const std::filesystem::path& p : {path, ec || real == path ? std::filesystem::path() : real}) {
    if (p.empty()) continue;
    auto [parent, name] = parent_and_name(p.native());
    UniqueFd folder(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder) places.push_back({std::move(folder), std::move(name)});
  }
  return places;
}

Result<UniqueFd> open_regular(const std::filesystem::path& path) {
  return with_context(wexo::open_regular(path.c_str()), "reading " + shown(path));
}

Result<FileBytes> read_file(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd fd = WEXO_TRY(open_regular(path));
  return read_file(fd.get(), path, limit);
}

Result<FileBytes> read_file(int fd, const std::filesystem::path& path, std::size_t limit) {
  auto failed = [&](Error e) { return fail(std::move(e).context("reading " + shown(path))); };
  auto too_large = [&] {
    return failed(Error(ErrorKind::FileTooLarge, "larger than " + std::to_string(limit) + " bytes"));
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return failed(Error::last_os());
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();
  // Sized by fstat, then grown should the file grow while it is read, up to one byte past the
  // limit: that byte shows the file exceeds it.
  const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
  std::size_t capacity = std::min(static_cast<std::size_t>(st.st_size) + 1, most), size = 0;
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  for (;;) {
    if (size > limit) return too_large();
    if (size == capacity) {
      std::size_t larger = std::min(capacity * 2, most);
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(larger);
      std::copy_n(data.get(), size, bigger.get());
      data = std::move(bigger);
      capacity = larger;
    }
    auto n = read_some(fd, std::span(data.get() + size, capacity - size));
    if (!n) return failed(std::move(n.error()));
    if (*n == 0) break;
    size += *n;
  }
  return FileBytes(std::move(data), size);
}

HeldDir hold_dir(const std::filesystem::path& path) {
  HeldDir held;
  held.path = path;
  auto [parent, name] = parent_and_name(path.native());
  held.name = std::move(name);
  // O_PATH: the folder above needs no read permission to be held, only to be searched.
  held.parent = UniqueFd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.parent) {
    held.error = errno;
    return held;
  }
  // Opening a directory never waits, and O_DIRECTORY refuses anything else before it is opened.
  held.dir = UniqueFd(openat(held.parent.get(), held.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!held.dir) held.error = errno;
  return held;
}

Result<void> remove_dir(const HeldDir& held) {
  auto failed = [&](int e) { return fail(Error::os(e).context("removing " + shown(held.path))); };
  if (!held.dir) return {};
  if (int e = remove_contents(held.dir.get())) return failed(e);
  if (!held.parent || held.name.empty() || held.name == "." || held.name == "..") return {};
  // The name goes only while it still names the emptied directory: whatever took it since (a link
  // to another folder, another folder) is not ours to remove.
  struct stat mine, named;
  if (fstat(held.dir.get(), &mine) != 0) return failed(errno);
  if (fstatat(held.parent.get(), held.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Result<void>{} : failed(errno);
  if (S_ISDIR(named.st_mode)) {
    if (same_file(named, mine) && unlinkat(held.parent.get(), held.name.c_str(), AT_REMOVEDIR) != 0) return failed(errno);
  } else if (S_ISLNK(named.st_mode)) {
    // A link given as the directory: the link stands for it and goes with it.
    struct stat target;
    if (fstatat(held.parent.get(), held.name.c_str(), &target, 0) == 0 && same_file(target, mine) &&
        unlinkat(held.parent.get(), held.name.c_str(), 0) != 0)
      return failed(errno);
  }
  return {};
}

Result<void> empty_dir_but(const HeldDir& held, const struct stat& spare) {
  if (!held.dir) return {};
  if (int e = remove_contents(held.dir.get(), &spare)) return fail(Error::os(e).context("removing " + shown(held.path)));
  return {};
}

Result<void> remove_path(const std::filesystem::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return remove_dir(hold_dir(path));
  if (unlink(path.c_str()) != 0) return fail(Error::last_os().context("removing " + shown(path)));
  return {};
}

bool link_unavailable(int e) { return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV; }

Result<void> move_no_replace(int from_at, const char* from, int to_at, const char* to) {
  if (renameat2(from_at, from, to_at, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_os(errno);
  if (linkat(from_at, from, to_at, to, 0) == 0) {
    // Should the first name stay, the file has both: it is at `to` all the same.
    (void)unlinkat(from_at, from, 0);
    return {};
  }
  if (errno == EEXIST || !link_unavailable(errno)) return fail_os(errno);
  // Neither form: the name is held by an empty file of this process's, made only where there was
  // none, and the rename goes over that file alone. Between the last look and the rename, a
  // writer that replaces the name or writes into the empty file would lose what it wrote; one
  // that creates the name only where there is none is refused, as it would be by the moved file.
  // Nothing of the updater's own comes in between: other updaters of the same image wait for its
  // folder's lock.
  UniqueFd held(openat(to_at, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!held) return fail_os(errno);
  struct stat mine;
  if (fstat(held.get(), &mine) != 0) return fail_os(errno);
  const auto still_held = [&] {
    struct stat named;
    return fstatat(to_at, to, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, mine) && named.st_size == 0;
  };
  int e = EEXIST;
  if (still_held()) {
    if (renameat(from_at, from, to_at, to) == 0) return {};
    e = errno;
  }
  if (still_held()) (void)unlinkat(to_at, to, 0);
  return fail_os(e);
}

Result<HeldDir> lock_stage(const std::filesystem::path& stage_dir) {
  auto failed = [&](int e) { return fail(Error::os(e).context("locking the stage directory " + shown(stage_dir))); };
  // The directory's own descriptor carries the lock: nothing is created in it, and nothing planted
  // there (a FIFO, a link, a folder, another user's file) is ever opened.
  HeldDir held = hold_dir(stage_dir);
  if (!held.dir) {
    // Nothing can be staged at a path that is no directory; the check says why.
    if (held.error == ENOENT || held.error == ENOTDIR) return held;
    return failed(held.error);
  }
  while (flock(held.dir.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return fail(ErrorKind::WouldBlock,
                  "another wexo-updater is already working in the stage directory " + shown(stage_dir));
    return failed(errno);
  }
  return held;
}

Result<void> remove_below(int dir_fd, const std::filesystem::path& base, const std::filesystem::path& relative) {
  auto failed = [&](int e) { return fail(Error::os(e).context("removing " + shown(base / relative))); };
  std::vector<std::string> names = names_of(relative);
  if (names.empty()) return {};
  // Down the folders on the way, each opened only as a real folder below the one before.
  int at = dir_fd;
  UniqueFd held;
  std::size_t i = 0;
  for (; i + 1 < names.size(); ++i) {
    UniqueFd sub(openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!sub && errno == ENOENT) return {};
    // A link or a file in place of a folder on the way: it goes, and the path with it.
    if (!sub && errno != ELOOP && errno != ENOTDIR) return failed(errno);
    if (!sub) break;
    if (!same_mount(at, sub.get())) return failed(EBUSY);
    held = std::move(sub);
    at = held.get();
  }
  int e = remove_entry(at, names[i].c_str());
  if (e && e != ENOENT) return failed(e);
  return {};
}

Result<UniqueFd> open_regular_below(int dir_fd, const std::filesystem::path& relative) {
  std::vector<std::string> names = names_of(relative);
  if (names.empty() || std::ranges::find(names, "..") != names.end()) return fail_os(EINVAL);
  int at = dir_fd;
  UniqueFd held;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd sub(openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return fail_os(errno);
    held = std::move(sub);
    at = held.get();
  }
  return open_regular_at(at, names.back().c_str(), O_RDONLY | O_NOFOLLOW);
}

}  // namespace wexo::updater
