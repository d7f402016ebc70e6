#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/error.h"
#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::updater {
namespace {

int remove_contents(int dir_fd);

// Removes the entry `name` of the directory open at `dir_fd`: a directory with everything in it,
// anything else (a symbolic link included) as itself.
int remove_entry(int dir_fd, const char* name) {
  if (unlinkat(dir_fd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno;
  int e = remove_contents(sub);
  close(sub);
  if (!e && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) e = errno;
  return e;
}

// Empties the directory open at `dir_fd` and everything below it. Entries are reached only
// relative to their parent's descriptor, so a symbolic link met on the way is removed as a link and
// a directory swapped for a link while we work is never entered (O_NOFOLLOW).
int remove_contents(int dir_fd) {
  int dup_fd = dup(dir_fd);
  if (dup_fd < 0) return errno;
  DIR* dir = fdopendir(dup_fd);
  if (!dir) {
    int e = errno;
    close(dup_fd);
    return e;
  }
  int first_error = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    int e = remove_entry(dir_fd, entry->d_name);
    if (e && !first_error) first_error = e;
  }
  closedir(dir);
  return first_error;
}

}  // namespace

std::string sys_text(int errno_value) { return Error::os(errno_value).root_message(); }

std::string shown(const std::filesystem::path& path) { return unicode::lossy(path.native()); }

Outcome<UniqueFd> open_regular(const std::filesystem::path& path) {
  auto fd = wexo::open_regular(path.c_str());
  if (!fd) return std::unexpected("reading " + shown(path) + ": " + fd.error().root_message());
  return std::move(*fd);
}

Outcome<FileBytes> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto failed = [&](const std::string& e) { return std::unexpected("reading " + shown(path) + ": " + e); };
  auto too_large = [&] { return failed("larger than " + std::to_string(limit) + " bytes"); };
  UniqueFd fd = WEXO_TRY(open_regular(path));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return failed(sys_text(errno));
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
    auto n = read_some(fd.get(), std::span(data.get() + size, capacity - size));
    if (!n) return failed(n.error().root_message());
    if (*n == 0) break;
    size += *n;
  }
  return FileBytes(std::move(data), size);
}

Outcome<void> remove_path(const std::filesystem::path& path) {
  auto failed = [&](int e) { return std::unexpected("removing " + shown(path) + ": " + sys_text(e)); };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return failed(errno);
    return {};
  }
  // A link to a directory: the link names the directory we were asked to remove, so its contents
  // go, then the link itself stands for the directory.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  int e = remove_contents(fd);
  close(fd);
  if (e) return failed(e);
  struct stat lst;
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (unlink(path.c_str()) != 0) return failed(errno);
  } else if (rmdir(path.c_str()) != 0) {
    return failed(errno);
  }
  return {};
}

Outcome<UniqueFd> lock_stage(const std::filesystem::path& stage_dir) {
  auto failed = [&](int e) {
    return std::unexpected("locking the stage directory " + shown(stage_dir) + ": " + sys_text(e));
  };
  // The directory's own descriptor carries the lock: nothing is created in it, and nothing planted
  // there (a FIFO, a link, a folder, another user's file) is ever opened. Opening a directory never
  // waits, and O_DIRECTORY refuses anything else before it is opened.
  UniqueFd fd(open(stage_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    // Nothing can be staged at a path that is no directory; the check says why.
    if (errno == ENOENT || errno == ENOTDIR) return UniqueFd();
    return failed(errno);
  }
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return std::unexpected("another wexo-updater is already working in the stage directory " + shown(stage_dir));
    return failed(errno);
  }
  return fd;
}

Outcome<void> remove_below(const std::filesystem::path& base, const std::filesystem::path& relative) {
  auto failed = [&](int e) { return std::unexpected("removing " + shown(base / relative) + ": " + sys_text(e)); };
  std::vector<std::filesystem::path> names;
  for (const auto& n : relative)
    if (!n.empty() && n != ".") names.push_back(n);
  if (names.empty()) return {};
  UniqueFd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? Outcome<void>{} : failed(errno);
  // Down the folders on the way, each opened only as a real folder below the one before.
  std::size_t at = 0;
  for (; at + 1 < names.size(); ++at) {
    UniqueFd sub(openat(dir.get(), names[at].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub && errno == ENOENT) return {};
    // A link or a file in place of a folder on the way: it goes, and the path with it.
    if (!sub && errno != ELOOP && errno != ENOTDIR) return failed(errno);
    if (!sub) break;
    dir = std::move(sub);
  }
  int e = remove_entry(dir.get(), names[at].c_str());
  if (e && e != ENOENT) return failed(e);
  return {};
}

}  // namespace wexo::updater
