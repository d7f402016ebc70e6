// File-system helpers of the updater: paths as its messages show them, whole-file reads, the stage
// directory held by its descriptor, and removals that never leave what they were given. A failure
// is the project's Error, whose text (Error::to_string) the updater prints, logs and records.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/posix.h"

namespace wexo::updater {

// A path as text for messages (invalid UTF-8 replaced).
std::string shown(const std::filesystem::path& path);

// A size for messages: "512 bytes", "1.5 KiB", "343.0 MiB". The tenths are rounded down, or up
// for a size that must not be shown smaller than it is: a need told beside the room it lacks
// then never reads as that room.
enum class Rounding { Down, Up };
std::string size_text(std::uint64_t bytes, Rounding rounding = Rounding::Down);

// What fstatvfs told of a file system's room for this user's new files: the size of a block, and
// how many bytes are free (a figure past what 64 bits hold counted as the most they do). None
// where it tells nothing of its room: no size at all (a tmpfs without a limit, a FUSE file system
// that answers no statfs) or no block size.
struct Room {
  std::uint64_t block;
  std::uint64_t free;
};
std::optional<Room> room_of(const struct statvfs& vfs);

// How many files this user may still make on the file system fstatvfs told of; none where it
// tells no such figure (FAT, exFAT and btrfs have no fixed number of inodes, nor has a tmpfs
// without a limit).
std::optional<std::uint64_t> free_inodes(const struct statvfs& vfs);

// Whether the files or directories open at `a` and `b` lie on the same mount. A bind mount of a
// folder of the same file system has the same device, so the mount's own id decides where the
// kernel gives it (Linux 5.8 on); an older kernel leaves only the device to compare. When either
// cannot be looked at, they count as apart: nothing is done on a guess.
bool same_mount(int a, int b);

// A whole file in memory, in a buffer that is not zeroed before the read fills it.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Opens a regular file for reading; anything else (a FIFO, a device, a folder) is refused.
// Fails with "reading {}: {}".
Result<UniqueFd> open_regular(const std::filesystem::path& path);

// The whole of a regular file of at most `limit` bytes. Fails with "reading {}: {}".
Result<FileBytes> read_file(const std::filesystem::path& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same for a file already open; `path` names it in messages.
Result<FileBytes> read_file(int fd, const std::filesystem::path& path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// Whether two stat results are the same file.
bool same_file(const struct stat& a, const struct stat& b);

// Whether the folder open at `dir` is the folder `top` (by its device and inode) or lies below
// it, looked at through the ".." of each folder from `dir` up to the root: what the folder is,
// whatever path led to it.
bool lies_within(int dir, const struct stat& top);
// The same for the folder at `path` (the working directory for an empty one), a link at its end
// followed; false where it cannot be opened.
bool lies_within(const std::filesystem::path& dir, const struct stat& top);

// Where a path lies: the folder that holds it as given, and the one that holds the file it leads
// to once its links are followed (where that differs), each open (O_PATH) with the name there. A
// folder that cannot be opened is left out.
struct Place {
  UniqueFd folder;
  std::string name;
};
std::vector<Place> places_of(const std::filesystem::path& path);

// A directory taken once by its path: its own descriptor, through which everything in it is
// reached from then on, and the folder that held it with its name there, through which the
// directory itself is removed. Whatever its path names later (a link swapped in, another folder
// renamed over it) plays no part.
struct HeldDir {
  std::filesystem::path path;  // as given; for messages only
  UniqueFd dir;                // none when the path named no directory
  UniqueFd parent;             // O_PATH; none when the folder above could not be opened
  std::string name;            // in `parent`; "." or ".." when there is no name to remove
  int error = 0;               // why `dir` is none: the errno of opening it
};

// Opens `path` (a link at its end followed) as a HeldDir; when it names no directory that can be
// opened, `dir` is none and `error` says why.
HeldDir hold_dir(const std::filesystem::path& path);

// Removes the held directory with everything in it: what is inside is reached only through its
// descriptor, below it only through its entries' own, never through a symbolic link and never
// into another mount (a bind mount of any folder, on the same file system or not, is left as it
// is, and so is the folder that holds it). The directory's own name goes last, when it still
// names that directory (as itself, or as a link to it). Fails with "removing {}: {}".
Result<void> remove_dir(const HeldDir& held);

// Removes everything in the held directory, as remove_dir does, but the one entry that is the
// file `spare` (by its device and inode: a file or a link, in the directory or in a folder below
// it) and the folders on the way to it; the directory itself stays. Fails with "removing {}: {}".
Result<void> empty_dir_but(const HeldDir& held, const struct stat& spare);

// Does nothing for a path that cannot be examined; removes a directory (a link to one included)
// as remove_dir does; otherwise removes the file. Fails with "removing {}: {}". The install does
// not use it (it removes only through the stage it holds open); it is the removal by path for a
// caller that holds nothing.
Result<void> remove_path(const std::filesystem::path& path);

// Removes `relative` below the directory open at `dir_fd` (shown as `base`) without following a
// symbolic link anywhere: a link met on the way, at the end or in place of one of the folders on
// the way, is removed itself, and nothing it leads to is touched; nor is another mount entered.
// Nothing to remove is no error. Fails with "removing {}: {}".
Result<void> remove_below(int dir_fd, const std::filesystem::path& base, const std::filesystem::path& relative);

// Opens the regular file `relative` below the directory open at `dir_fd` as base's
// open_regular_at does, without following a symbolic link on the way or at its end (ELOOP or
// ENOTDIR then).
Result<UniqueFd> open_regular_below(int dir_fd, const std::filesystem::path& relative);

// The folder that holds `path` and its name there: "a/b/" gives "a" and "b", "b" gives "." and
// "b", "/" gives "/" and ".".
std::pair<std::string, std::string> parent_and_name(std::string path);

// Whether a refused link is the file system's or this user's lack of the right to one: FAT and
// exFAT have no hard links, the kernel's protected hard links and a full link count refuse one,
// and a file on another file system than the folder cannot be linked into it. A move or a copy
// does the same work there.
bool link_unavailable(int e);

// Renames `from` in the folder open at `from_at` to `to` in the folder open at `to_at`, never
// replacing a file that `to` names: renameat2's RENAME_NOREPLACE, or where the file system takes
// no such rename (FUSE file systems such as exfat-fuse and fusefat refuse it with EINVAL), a
// second name made by linkat, which never replaces either, then the first one removed. Where it
// has no links either, an empty file made at `to` exclusively holds the name, and the rename
// replaces that file only, while `to` still names it, still empty. Fails with the system's error
// (EEXIST where `to` names a file), `from` left where it was.
Result<void> move_no_replace(int from_at, const char* from, int to_at, const char* to);

// Takes the stage directory for this process: an exclusive lock on the directory itself, held as
// long as the returned descriptor is open (it is not inherited by the programs the updater
// starts). Fails at once, with WouldBlock, when another process holds it. A path that names no
// directory is not locked (its `dir` is none, `error` says why): nothing can be staged there either.
Result<HeldDir> lock_stage(const std::filesystem::path& stage_dir);

}  // namespace wexo::updater
