/*
 * Carries out file operations on the local disk with direct POSIX calls. Paths from callers pass
 * through c_path, directly or by way of lstat_path and stat_path, before their bytes reach the
 * system. Failures return as a Result built from errno, so errno must be read before another call
 * can change it. A listing runs in stages: list gathers names and types, flags ignored rows
 * through the chain in ignores_, then sorts, and read_dir keeps just the entries. That chain is
 * also handed to the watches, so it has to be used under its lock.
 */
#include "host/local_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/gitignore/shared_chain.h"
#include "host/path.h"
#include "host/watch/watch.h"
#include "records/session_state.h"
#include "settings/shells.h"

namespace wexo::host {
namespace {

using paths::c_path;

std::string shown(const Path& path) { return unicode::lossy(path); }

// The caller says whether the path was a link, because `st` may describe the link's target, whose
// mode no longer shows it.
Meta meta_of(const struct stat& st, bool is_symlink) {
  Meta m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_symlink = is_symlink;
  m.len = static_cast<std::uint64_t>(st.st_size);
  // Looks at the mode bits alone: 0444 is read-only, 0644 is not, whoever is asking.
  m.readonly = (st.st_mode & 0222) == 0;
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec <= 999'999'999)
    m.mtime = MTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  return m;
}

Result<struct stat> lstat_path(const Path& path) {
  const char* c = WEXO_TRY(c_path(path));
  struct stat st;
  if (::lstat(c, &st) != 0) return fail_os(errno);
  return st;
}

Result<struct stat> stat_path(const Path& path) {
  const char* c = WEXO_TRY(c_path(path));
  struct stat st;
  if (::stat(c, &st) != 0) return fail_os(errno);
  return st;
}

// Follows links, so a link to a directory counts as one; a path that cannot be examined counts as
// no directory.
bool is_dir_path(const Path& path) {
  auto st = stat_path(path);
  return st && S_ISDIR(st->st_mode);
}

// Removes a directory and everything below it without following symbolic links.
Result<void> remove_tree(const Path& dir) {
  const char* c = WEXO_TRY(c_path(dir));
  DIR* d = ::opendir(c);
  if (d == nullptr) return fail_os(errno);
  // The names are copied and the stream closed before anything is removed, so the recursion holds
  // no directory open per level and never deletes from a directory it is still reading.
  std::vector<std::string> children;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") children.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : children) {
    const Path child = dir + "/" + name;
    auto st = lstat_path(child);
    if (!st) return fail(std::move(st).error());
    // A link to a directory fails this test, since lstat describes the link itself; the link is
    // unlinked and its target stays.
    if (S_ISDIR(st->st_mode)) {
      WEXO_TRY_VOID(remove_tree(child));
    } else if (::unlink(child.c_str()) != 0) {
      return fail_os(errno);
    }
  }
  // rmdir accepts only an empty directory, so it comes last. An earlier failure returns before it
  // and leaves the tree partly removed.
  if (::rmdir(c) != 0) return fail_os(errno);
  return {};
}

std::atomic<std::uint64_t> temp_seq{0};  // names the temporary files of `write_file`

// Writes the whole content to an open descriptor; a write that takes no bytes is WriteZero.
Result<void> write_whole(int fd, std::string_view content) {
  auto r = write_all(fd, content);
  if (!r && r.error().kind() == ErrorKind::WriteZero)
    return fail(ErrorKind::WriteZero, "failed to write whole buffer");
  return r;
}

// Keeps an existing file's inode, and with it the owner, mode and hard links. O_TRUNC empties the
// file first, so a failed write leaves it incomplete.
Result<void> write_in_place(const Path& path, std::string_view content) {
  const char* c = WEXO_TRY(c_path(path));
  auto fd = open_fd(c, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return fail(std::move(fd).error());
  return write_whole(fd->get(), content);
}

}  // namespace

// Defined here because the header only declares SharedChain, and make_shared needs the complete
// type.
LocalHost::LocalHost() : ignores_(std::make_shared<SharedChain>()) {}

HostHandle LocalHost::make() { return std::make_shared<LocalHost>(); }

Path LocalHost::join(std::string_view base, std::string_view name) const {
  // An absolute name replaces the base: "/a" with "/b" gives "/b", where paths::join would give
  // "/a//b".
  if (!name.empty() && name[0] == '/') return Path(name);
  return paths::join(base, name);
}

void sort_entries(std::vector<LocalHost::Row>& rows) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(unicode::to_lower(rows[i].entry.name), i);
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not rows, because the comparison looks up rows and keys by original position;
  // rows move only afterwards. Files "b" and "A" and directory "z" give the order 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].entry.is_dir != rows[b].entry.is_dir) return rows[a].entry.is_dir;
    return keys[a].first < keys[b].first;
  });
  std::vector<LocalHost::Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

Result<std::vector<LocalHost::Row>> LocalHost::list(const Path& dir, const std::optional<Path>& root) {
  const char* c = WEXO_TRY(c_path(dir));
  DIR* d = ::opendir(c);
  if (d == nullptr) return fail_os(errno);
  std::vector<Row> rows;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Row row;
    row.path = join(dir, name);
    // The name may be altered to become valid text, while `path` keeps the original bytes and
    // still opens the right file.
    row.entry.name = unicode::lossy(name);
    unsigned char type = e->d_type;
    // Some file systems do not report a type, so lstat settles it. Only links and directories
    // matter below, hence DT_REG for everything else; an entry that cannot be examined is listed
    // as a non-directory.
    if (type == DT_UNKNOWN) {
      auto st = lstat_path(row.path);
      type = !st ? DT_UNKNOWN : S_ISLNK(st->st_mode) ? DT_LNK : S_ISDIR(st->st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) {
      row.entry.is_symlink = true;
      row.entry.is_dir = is_dir_path(row.path);
    } else {
      row.entry.is_dir = type == DT_DIR;
    }
    rows.push_back(std::move(row));
  }
  ::closedir(d);
  // The cache's lock is shared with the watches, which empty the cache when rules change: it is
  // let go between runs of entries, so that a large folder under costly rules holds it no longer.
  constexpr std::size_t kRowsPerLock = 256;
  // With 600 rows the lock is taken three times, for rows 0 to 255, 256 to 511 and 512 to 599.
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerLock) {
    std::lock_guard lock(ignores_->mutex);
    for (std::size_t i = from; i < std::min(rows.size(), from + kRowsPerLock); ++i) {
      Row& row = rows[i];
      if (row.entry.name == ".git")
        row.entry.ignored = true;
      else if (root)
        row.entry.ignored = ignores_->chain.is_ignored(row.path, row.entry.is_dir, *root);
    }
  }
  sort_entries(rows);
  return rows;
}

Result<std::vector<Entry>> LocalHost::read_dir(const Path& dir, const std::optional<Path>& root) {
  auto rows = WEXO_TRY(list(dir, root));
  std::vector<Entry> out;
  out.reserve(rows.size());
  for (Row& r : rows) out.push_back(std::move(r.entry));
  return out;
}

// For a link, size, mode and time are those of the target, so a dangling link is an error.
Result<Meta> LocalHost::stat(const Path& path) {
  struct stat st = WEXO_TRY(lstat_path(path));
  if (!S_ISLNK(st.st_mode)) return meta_of(st, false);
  struct stat target = WEXO_TRY(stat_path(path));
  return meta_of(target, true);
}

// The size a stat reports is no bound: a file may grow after it, and files of /proc report 0.
// So the read stops one byte past the limit, and a file that is no regular file (a FIFO would
// wait for a writer, a device may never end) is not read at all.
Result<std::string> LocalHost::read_file(const Path& path, std::uint64_t limit) {
  struct stat st = WEXO_TRY(stat_path(path));
  if (S_ISDIR(st.st_mode)) return fail(ErrorKind::IsADirectory, fmt::format("{} is a directory", shown(path)));
  const auto too_large = [&](std::uint64_t size) {
    return fail(ErrorKind::FileTooLarge, fmt::format("{} is {} bytes, over the {} limit", shown(path), size, limit));
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large(static_cast<std::uint64_t>(st.st_size));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidInput, fmt::format("{} is not a regular file", shown(path)));
  UniqueFd fd = WEXO_TRY(open_regular(path.c_str()));
  std::string bytes;
  // The test keeps `limit + 1` from wrapping to 0 when the limit is SIZE_MAX or more.
  WEXO_TRY_VOID(read_up_to(fd.get(), limit < SIZE_MAX ? static_cast<std::size_t>(limit) + 1 : SIZE_MAX, bytes));
  // The size reported here is the number of bytes read, not the full length of the file.
  if (bytes.size() > limit) return too_large(bytes.size());
  return bytes;
}

Result<Path> LocalHost::canonicalize(const Path& path) {
  const char* c = WEXO_TRY(c_path(path));
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then freed
  // here.
  char* real = ::realpath(c, nullptr);
  if (real == nullptr) return fail_os(errno);
  Path out(real);
  ::free(real);
  return out;
}

// Writes a temporary file beside the target and renames it over the path, so readers see either
// the old content or the new, whole. Where a replacement would lose something, or no temporary
// file can be made, it writes in place.
Result<Meta> LocalHost::write_file(const Path& path, std::string_view content) {
  const char* c = WEXO_TRY(c_path(path));
  std::optional<mode_t> keep_mode;
  bool atomic = true;
  struct stat st;
  if (::lstat(c, &st) != 0) {
    if (errno != ENOENT) return fail_os(errno);
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 0200) != 0 && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
    // The rename brings in a new inode, so the old permission bits must be carried over. A new
    // file has none to keep and gets its mode from the umask.
    keep_mode = st.st_mode & 07777;
  } else {
    // Renaming would replace a symbolic link itself, split a hard link, change the owner or get
    // past a missing write permission.
    atomic = false;
  }

  std::optional<std::string> parent_dir;
  std::optional<std::string_view> name;
  if (atomic) {
    parent_dir = paths::parent(path);
    name = paths::file_name(path);
    if (!parent_dir || !name || path.ends_with("/..") || path == "..") atomic = false;
  }
  Path temp;
  UniqueFd fd;
  if (atomic) {
    const std::string final_name = unicode::lossy(*name);
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
      // The same directory keeps the rename within one file system. Process id and counter
      // separate concurrent writers: "a.txt" in process 42 at count 0 gives
      // ".a.txt.wexo-42-0.tmp".
      temp = join(*parent_dir, fmt::format(".{}.wexo-{}-{}.tmp", final_name, ::getpid(), temp_seq.fetch_add(1)));
      auto opened = open_fd(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (opened) {
        fd = std::move(*opened);
      } else if (opened.error().kind() != ErrorKind::AlreadyExists) {
        // Only a name collision is worth another try; other errors fall through to the in-place
        // write.
        break;
      }
    }
  }
  if (!fd) {
    WEXO_TRY_VOID(write_in_place(path, content));
    return stat(path);
  }

  auto fill = [&]() -> Result<void> {
    // The mode is set before the content goes in, so text meant for a 0600 file is not first
    // readable under the wider creation mode.
    if (keep_mode) {
      while (::fchmod(fd.get(), *keep_mode) != 0)
        if (errno != EINTR) return fail_os(errno);
    }
    WEXO_TRY_VOID(write_whole(fd.get(), content));
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return fail_os(errno);
    if (::close(fd.release()) != 0) return fail_os(errno);
    return {};
  };
  if (auto filled = fill(); !filled) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(filled).error());
  }
  if (::rename(temp.c_str(), c) != 0) {
    // Saved because unlink may overwrite errno.
    const int e = errno;
    ::unlink(temp.c_str());
    return fail_os(e);
  }
  // Syncing the directory makes the rename itself durable. A failure is ignored, as the new
  // content is already in place; a bare relative name has an empty parent and skips this.
  if (!parent_dir->empty()) {
    if (auto dfd = open_fd(parent_dir->c_str(), O_RDONLY | O_DIRECTORY)) (void)::fsync(dfd->get());
  }
  return stat(path);
}

Result<void> LocalHost::create_file_new(const Path& path) {
  const char* c = WEXO_TRY(c_path(path));
  // O_EXCL makes an existing path, even a dangling link, an error instead of opening it.
  auto fd = open_fd(c, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (!fd) return fail(std::move(fd).error());
  return {};
}

Result<void> LocalHost::create_dir(const Path& path, bool recursive) {
  const char* c = WEXO_TRY(c_path(path));
  if (!recursive) {
    if (::mkdir(c, 0777) != 0) return fail_os(errno);
    return {};
  }
  // Ends the recursion for relative paths: the parent of "a" is "", the current directory.
  if (path.empty()) return {};
  if (::mkdir(c, 0777) == 0) return {};
  if (errno != ENOENT) {
    const int e = errno;
    // A directory already there counts as success, while a file in the way returns the first
    // error, saved because this check may change errno.
    if (is_dir_path(path)) return {};
    return fail_os(e);
  }
  // Parents are made only after ENOENT. With "a" present, "a/b/c" fails once, the recursive call
  // makes "a/b", and the mkdir below then succeeds.
  if (auto parent = paths::parent(path)) WEXO_TRY_VOID(create_dir(*parent, true));
  if (::mkdir(c, 0777) == 0) return {};
  const int e = errno;
  if (is_dir_path(path)) return {};
  return fail_os(e);
}

Result<void> LocalHost::rename(const Path& from, const Path& to) {
  const char* f = WEXO_TRY(c_path(from));
  const char* t = WEXO_TRY(c_path(to));
  struct stat st;
  // The system's rename would silently replace an existing file. lstat makes a dangling link at
  // the target count as existing too.
  if (::lstat(t, &st) == 0) return fail(ErrorKind::AlreadyExists, fmt::format("{} already exists", shown(to)));
  if (::rename(f, t) != 0) return fail_os(errno);
  return {};
}

Result<void> LocalHost::remove(const Path& path, bool recursive) {
  struct stat st = WEXO_TRY(lstat_path(path));
  if (S_ISDIR(st.st_mode)) {
    // Links never get here, so even a recursive removal of a link to a directory unlinks just the
    // link.
    if (recursive) return remove_tree(path);
    if (::rmdir(path.c_str()) != 0) return fail_os(errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0) return fail_os(errno);
  return {};
}

settings::ShellInventory LocalHost::shells() { return settings::shells::inventory(); }

Result<Watch> LocalHost::watch(const std::vector<Path>& dirs) { return watch::start(dirs, ignores_); }

}  // namespace wexo::host
