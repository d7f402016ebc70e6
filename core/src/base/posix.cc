#include "base/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <vector>

#include "base/unicode.h"

namespace wexo {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // close is not retried on EINTR: the descriptor is gone either way
  fd_ = fd;
}

BlockedSignals::BlockedSignals(std::span<const int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : signals) sigaddset(&set, s);
  held_ = ::pthread_sigmask(SIG_BLOCK, &set, &before_) == 0;
}

BlockedSignals::~BlockedSignals() {
  if (held_) (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

Result<void> set_flag(int fd, int get, int set, int flag, bool on) {
  const int flags = ::fcntl(fd, get);
  if (flags < 0) return fail_os(errno);
  const int wanted = on ? (flags | flag) : (flags & ~flag);
  if (wanted != flags && ::fcntl(fd, set, wanted) != 0) return fail_os(errno);
  return {};
}

// Shared by write_all and send_all: `put` writes some bytes and returns the count or -1.
template <class Put>
Result<void> put_all(std::span<const std::uint8_t> bytes, Put put) {
  while (!bytes.empty()) {
    const ssize_t n = put(bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) return fail(ErrorKind::WriteZero, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> set_cloexec(int fd, bool on) { return set_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, on); }
Result<void> set_nonblocking(int fd, bool on) { return set_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK, on); }

Result<void> fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Descriptors 0 to fd - 1 are open: the lowest free number, which open takes, is fd.
    int got;
    do got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    while (got < 0 && errno == EINTR);
    if (got < 0) return fail_os(errno);
    if (got != fd) {
      ::close(got);
      return fail(ErrorKind::Other, "the null device did not take a closed standard stream's number");
    }
  }
  return {};
}

Result<UniqueFd> open_fd_at(int dir_fd, const char* path, int flags, unsigned mode) {
  for (;;) {
    const int fd = ::openat(dir_fd, path, flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<UniqueFd> open_regular_at(int dir_fd, const char* path, struct stat& st, int access) {
  UniqueFd fd = WEXO_TRY(open_fd_at(dir_fd, path, access | O_NONBLOCK | O_NOCTTY, 0));
  if (::fstat(fd.get(), &st) != 0) return fail_os(errno);
  if (S_ISDIR(st.st_mode)) return fail_os(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidInput, "not a regular file");
  return fd;
}

Result<UniqueFd> open_fd(const char* path, int flags, unsigned mode) { return open_fd_at(AT_FDCWD, path, flags, mode); }

Result<UniqueFd> open_regular(const char* path, int access) {
  struct stat st;
  return open_regular_at(AT_FDCWD, path, st, access);
}

Result<UniqueFd> open_regular(const char* path, struct stat& st, int access) {
  return open_regular_at(AT_FDCWD, path, st, access);
}

Result<UniqueFd> open_regular_at(int dir_fd, const char* path, int access) {
  struct stat st;
  return open_regular_at(dir_fd, path, st, access);
}

namespace {

// The offset to copy at, or each descriptor's own offset (which the copy moves) where there is
// none.
struct CopyAt {
  std::optional<off_t> at;
  bool in_kernel = true;  // until the file systems refuse an in-kernel copy
};

Result<std::size_t> read_at(int fd, std::span<std::uint8_t> buf, const std::optional<off_t>& at) {
  if (!at) return read_some(fd, buf);
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), *at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return fail(ErrorKind::WouldBlock, "nothing to read without waiting: a stream, not a file with an end");
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<void> write_at(int fd, std::span<const std::uint8_t> bytes, const std::optional<off_t>& at) {
  if (!at) return write_all(fd, bytes);
  const std::size_t whole = bytes.size();
  return put_all(bytes, [&](std::span<const std::uint8_t> b) {
    return ::pwrite(fd, b.data(), b.size(), *at + static_cast<off_t>(whole - b.size()));
  });
}

// Copies `count` bytes of `from`, or to its end when it ends sooner, to `to`: in the kernel where
// the file systems allow it (which shares blocks where they can) and through a buffer where they
// do not. A signal that interrupts the copy does not end it.
Result<void> copy_bytes(int from, int to, CopyAt& where, std::uint64_t count) {
  while (count > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, std::uint64_t{1} << 30));
    std::size_t n = 0;
    if (where.in_kernel) {
      loff_t in = where.at.value_or(0), out = in;
      const ssize_t got = ::copy_file_range(from, where.at ? &in : nullptr, to, where.at ? &out : nullptr, want, 0);
      if (got == 0) return {};
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_os(errno);
        where.in_kernel = false;  // the offsets stand where the kernel left them
        continue;
      }
      n = static_cast<std::size_t>(got);
    } else {
      std::uint8_t buf[64 * 1024];
      n = WEXO_TRY(read_at(from, std::span(buf, std::min(sizeof buf, want)), where.at));
      if (n == 0) return {};
      WEXO_TRY_VOID(write_at(to, std::span<const std::uint8_t>(buf, n), where.at));
    }
    count -= n;
    if (where.at) *where.at += static_cast<off_t>(n);
  }
  return {};
}

}  // namespace

Result<void> copy_contents(int from, int to) {
  CopyAt own;
  return copy_bytes(from, to, own, std::numeric_limits<std::uint64_t>::max());
}

Result<void> copy_sparse(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return fail_os(errno);
  const off_t size = st.st_size;
  // Blocks that hold every byte leave no room for a hole: most files are copied without asking.
  if (st.st_blocks >= (size + 511) / 512) return copy_contents(from, to);
  CopyAt where{0};
  off_t end = size;
  for (off_t pos = 0; pos < size;) {
    const off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole from here to the end
    // A file system that cannot tell its holes has the rest copied as data.
    if (data < 0 && pos == 0) return copy_contents(from, to);
    const off_t start = data < 0 ? pos : data;
    if (start >= size) break;
    off_t hole = data < 0 ? size : ::lseek(from, start, SEEK_HOLE);
    if (hole <= start || hole > size) hole = size;
    where.at = start;
    WEXO_TRY_VOID(copy_bytes(from, to, where, static_cast<std::uint64_t>(hole - start)));
    if (*where.at < hole) {  // the file has become shorter meanwhile, and ends here
      end = *where.at;
      break;
    }
    pos = hole;
  }
  // A file that ends in a hole ends short of its size: setting the size makes that hole.
  struct stat made;
  if (::fstat(to, &made) != 0) return fail_os(errno);
  if (made.st_size < end && ::ftruncate(to, end) != 0) return fail_os(errno);
  return {};
}

Result<void> copy_regular_file(const char* from, const char* to, bool replace) {
  struct stat st;
  UniqueFd in = WEXO_TRY(open_regular(from, st));
  UniqueFd out = WEXO_TRY(open_fd(to, O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL), 0600));
  WEXO_TRY_VOID(copy_contents(in.get(), out.get()));
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail_os(errno);
  return {};
}

namespace {

// Waits until `fd` reports one of `events`, or an error, or `deadline` has passed.
Result<bool> wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec limit{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd, events, 0};
    const int n = ::ppoll(&p, 1, &limit, nullptr);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return fail_os(errno);
  }
}

}  // namespace

Result<bool> wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  return wait_ready(fd, POLLIN, deadline);
}

Result<bool> wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  return wait_ready(fd, POLLOUT, deadline);
}

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return fail(ErrorKind::WouldBlock, "nothing to read without waiting: a stream, not a file with an end");
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<void> read_up_to(int fd, std::size_t max, std::string& out) {
  std::uint8_t buf[65536];
  for (std::size_t got = 0; got < max;) {
    const std::size_t n = WEXO_TRY(read_some(fd, std::span(buf, std::min(sizeof buf, max - got))));
    if (n == 0) return {};
    out.append(reinterpret_cast<const char*>(buf), n);
    got += n;
  }
  return {};
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return put_all(bytes, [fd](std::span<const std::uint8_t> b) { return ::write(fd, b.data(), b.size()); });
}

Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> send_all(int fd, std::span<const std::uint8_t> bytes) {
  return put_all(bytes, [fd](std::span<const std::uint8_t> b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
}

UniqueFd open_pidfd(pid_t pid) {
  // Through syscall(): glibc 2.36 declares its pidfd wrappers without C linkage for C++.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

void fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Only a kernel without getrandom gets here; the standard library finds another source.
      std::random_device device;
      for (; got < out.size(); ++got) out[got] = static_cast<std::uint8_t>(device());
    }
  }
}

namespace {

// The components of a relative path, each to be opened in turn; EXDEV for an absolute path and
// for a component that is empty, "." or "..", none of which names an entry of its own directory.
Result<std::vector<std::string>> plain_components(std::string_view rel) {
  std::vector<std::string> out;
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return fail_os(EINVAL);
  for (;;) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return fail_os(EXDEV);
    out.emplace_back(part);
    if (slash == std::string_view::npos) return out;
    rel.remove_prefix(slash + 1);
  }
}

// One component opened in the directory at `dir` without following it. open reports a link
// opened with O_DIRECTORY as no directory; it is told apart here so that a link on the way always
// fails as ELOOP, as openat2 reports it.
Result<UniqueFd> open_component(int dir, const std::string& name, int flags, unsigned mode) {
  auto fd = open_fd_at(dir, name.c_str(), flags | O_NOFOLLOW, mode);
  if (!fd && fd.error().os_code() == ENOTDIR) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return fail_os(ELOOP);
  }
  return fd;
}

}  // namespace

Result<UniqueFd> open_beneath(int dir_fd, std::string_view rel, int flags, unsigned mode) {
  const std::vector<std::string> parts = WEXO_TRY(plain_components(rel));
  const std::string path(rel);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced the lookup; the walk below does not mind one.
  for (int tries = 0; tries < 3;) {
    const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      ++tries;
      continue;
    }
    // No openat2 (a kernel before 5.6, or a filter that refuses the call): the walk below.
    if (errno != ENOSYS && errno != EPERM) return fail_os(errno);
    break;
  }
  UniqueFd held;
  int dir = dir_fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    held = WEXO_TRY(open_component(dir, parts[i], O_RDONLY | O_DIRECTORY, 0));
    dir = held.get();
  }
  return open_component(dir, parts.back(), flags, mode);
}

Result<UniqueFd> make_dirs_beneath(int dir_fd, std::string_view rel) {
  const std::vector<std::string> parts = WEXO_TRY(plain_components(rel));
  UniqueFd held;
  int dir = dir_fd;
  for (const std::string& part : parts) {
    if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) return fail_os(errno);
    held = WEXO_TRY(open_component(dir, part, O_RDONLY | O_DIRECTORY, 0));
    dir = held.get();
  }
  return held;
}

Result<std::vector<std::string>> list_names(int dir_fd) {
  UniqueFd listed(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!listed) return fail_os(errno);
  DIR* d = ::fdopendir(listed.get());
  if (d == nullptr) return fail_os(errno);
  listed.release();
  ::rewinddir(d);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return fail_os(err);
  return names;
}

Result<void> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_os(errno);
  if (S_ISDIR(st.st_mode)) {
    UniqueFd inner = WEXO_TRY(open_component(dir_fd, name, O_RDONLY | O_DIRECTORY, 0));
    // The listing is read whole before anything in it is removed: a directory changed while it
    // is read may skip or repeat entries.
    const std::vector<std::string> names = WEXO_TRY(list_names(inner.get()));
    for (const std::string& n : names) WEXO_TRY_VOID(remove_tree_at(inner.get(), n));
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return fail_os(errno);
    return {};
  }
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail_os(errno);
  return {};
}

std::optional<std::string> proc_stat_fields(pid_t pid) {
  // The line takes a few hundred bytes.
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  auto fd = open_regular(path.c_str());
  if (!fd) return std::nullopt;
  std::string stat;
  if (!read_up_to(fd->get(), kLimit, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::string();
  const auto first = stat.find_first_not_of(" \t\n\v\f\r", close + 1);
  return first == std::string::npos ? std::string() : stat.substr(first);
}

std::optional<PasswdEntry> passwd_entry(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
  for (;;) {
    std::vector<char> buf(size);
    passwd pw{};
    passwd* found = nullptr;
    const int r = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (r == ERANGE && size < 65536) {
      size *= 2;
      continue;
    }
    if (r != 0 || found == nullptr) return std::nullopt;
    const auto text = [](const char* s) -> std::optional<std::string> {
      if (s == nullptr || !unicode::is_valid_utf8(s)) return std::nullopt;
      return std::string(s);
    };
    return PasswdEntry{text(pw.pw_name), text(pw.pw_shell)};
  }
}

}  // namespace wexo
