// Small POSIX wrappers: an owning file descriptor, EINTR-safe whole reads and writes, pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wexo {

// Owns one file descriptor and closes it when destroyed. -1 is "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose two ends are close-on-exec.
Result<Pipe> make_pipe();

// Blocks the given signals for the calling thread while it lives; one that came meanwhile is
// delivered as it ends. Programs started meanwhile begin with the mask they are given, not this.
class BlockedSignals {
 public:
  explicit BlockedSignals(std::span<const int> signals);
  explicit BlockedSignals(std::initializer_list<int> signals)
      : BlockedSignals(std::span<const int>(signals.begin(), signals.size())) {}
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};

Result<void> set_cloexec(int fd, bool on = true);
Result<void> set_nonblocking(int fd, bool on = true);

// Puts the null device on each of descriptors 0, 1 and 2 that is closed, so that no file, pipe
// or socket opened later takes the number and gets what is read from or written to the standard
// stream. Standard input gets it for writing only and the two outputs for reading only: the
// stream still acts as the closed one did (a read of input, or a write of output, fails with
// EBADF), and nothing goes anywhere. A program calls it first, before it opens anything.
Result<void> fill_closed_standard_streams();

// Opens a path with O_CLOEXEC added, retrying on EINTR.
Result<UniqueFd> open_fd(const char* path, int flags, unsigned mode = 0);
// The same for `path` in the directory open at `dir_fd`.
Result<UniqueFd> open_fd_at(int dir_fd, const char* path, int flags, unsigned mode = 0);

// Opens a regular file for reading without ever waiting on it: the open itself does not block (a
// FIFO would wait there for a writer), and whatever fstat does not call a regular file is refused
// — a directory as IsADirectory, a FIFO or device as InvalidInput "not a regular file" (a socket
// cannot be opened at all) — so that no read of it waits for a writer or goes on for ever. The
// descriptor is close-on-exec and stays non-blocking: reads of a regular file do not wait whatever
// the flag says on Linux's own file systems, but one that calls itself a file and streams
// (/proc/kmsg, a trace pipe) would wait for the kernel's next message, and `read_some` turns its
// "would block" into an error instead. `access` O_WRONLY opens it for writing instead (never
// creating or truncating it), with the same refusals.
Result<UniqueFd> open_regular(const char* path, int access = O_RDONLY);
// The same, with the file's metadata as fstat gave it.
Result<UniqueFd> open_regular(const char* path, struct stat& st, int access = O_RDONLY);
// The same for `path` in the directory open at `dir_fd`; `access` may add such as O_NOFOLLOW.
Result<UniqueFd> open_regular_at(int dir_fd, const char* path, int access = O_RDONLY);
Result<UniqueFd> open_regular_at(int dir_fd, const char* path, struct stat& st, int access = O_RDONLY);

// Copies the rest of `from` to `to`, each from its own offset, in the kernel where the file
// systems allow it and through a buffer where they do not. A signal that interrupts the copy does
// not end it: it goes on where it stopped.
Result<void> copy_contents(int from, int to);

// Copies the whole of the regular file `from` into `to`, which is empty, keeping its holes: only
// the ranges that hold data are copied (as `copy_contents` copies), and the size is set at the
// end, so a sparse file costs its data, not its size. Where the file system cannot tell its holes,
// or the file looks as if it has none (its blocks hold its size), it is copied whole.
Result<void> copy_sparse(int from, int to);

// Copies the regular file at `from` to `to` (created, or truncated with `replace`; refused when it
// exists without), with the source's permission bits. Unlike std::filesystem::copy_file, a signal
// that interrupts the copy does not end it.
Result<void> copy_regular_file(const char* from, const char* to, bool replace);

// Opens `rel`, a relative path of components separated by "/", beneath the directory open at
// `dir_fd` without following a symbolic link anywhere on the way, the last component included,
// and without leaving that directory: a link on the way fails with ELOOP, a "." or ".." component
// or an absolute path with EXDEV. `flags` are open's (O_CLOEXEC is added); `mode` is used with
// O_CREAT. openat2 resolves the whole path at once where the kernel has it; elsewhere each
// component is opened in turn with O_NOFOLLOW.
Result<UniqueFd> open_beneath(int dir_fd, std::string_view rel, int flags, unsigned mode = 0);
// The directory `rel` beneath `dir_fd`, opened the same way, each missing component made on the
// way (permission bits 0777 less the file-creation mask).
Result<UniqueFd> make_dirs_beneath(int dir_fd, std::string_view rel);
// The names in the directory open at `dir_fd`, "." and ".." left out, from its start and in the
// order the file system lists them. The listing is read whole before anything is done with it:
// a directory changed while it is read may skip or repeat entries.
Result<std::vector<std::string>> list_names(int dir_fd);
// Removes `name` in the directory open at `dir_fd`, and everything inside it when it is a
// directory, following no link: a link is removed as itself.
Result<void> remove_tree_at(int dir_fd, const std::string& name);

// Waits until `fd` can be read (data, its end or an error is there) or `deadline` has passed on
// the monotonic clock; false once it has passed. An interrupted wait goes on with the time left.
Result<bool> wait_readable(int fd, std::chrono::steady_clock::time_point deadline);
// The same until `fd` can be written (room for more, or an error).
Result<bool> wait_writable(int fd, std::chrono::steady_clock::time_point deadline);

// Reads at most `buf.size()` bytes, retrying on EINTR; 0 means end of file. A descriptor that
// has nothing to give without waiting (a non-blocking one, such as `open_regular` gives, of a
// stream with no end to read to) fails as WouldBlock, never as a short read or the end.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buf);
// Reads until end of file or until `max` bytes are in, appending to `out`: a reader that accepts
// `n` bytes asks for n + 1 to tell a longer file without reading the rest of it. On an error the
// bytes read so far stay in `out`.
Result<void> read_up_to(int fd, std::size_t max, std::string& out);
// Writes every byte, retrying on EINTR and short writes. A write of zero bytes fails as
// WriteZero. Sockets should use `send_all` so that a closed peer gives an error, not SIGPIPE.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> write_all(int fd, std::string_view bytes);
// `write_all` for sockets: send with MSG_NOSIGNAL.
Result<void> send_all(int fd, std::span<const std::uint8_t> bytes);

// A descriptor of the process `pid` that stays with it: readable once the process has ended, and
// never standing for another that took its pid over. Invalid where there is none, errno saying
// why (ESRCH: the process is gone; ENOSYS: a kernel before 5.3).
UniqueFd open_pidfd(pid_t pid);

// The fields of "/proc/{pid}/stat" after the command name (which is in parentheses and may hold
// anything, parentheses and bytes that are not UTF-8 included), starting with the state letter;
// "" without a ")"; none when the file cannot be read.
std::optional<std::string> proc_stat_fields(pid_t pid);

// The password database's entry of the user `uid`, as far as this program reads it; none when
// the user has none or the database cannot be read. Texts that are not UTF-8 are none.
struct PasswdEntry {
  std::optional<std::string> name;
  std::optional<std::string> shell;
};
std::optional<PasswdEntry> passwd_entry(uid_t uid);

// Fills `out` from the operating system's random source.
void fill_random(std::span<std::uint8_t> out);

}  // namespace wexo
