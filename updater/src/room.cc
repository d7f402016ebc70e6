#include "room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/posix.h"
#include "stage.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

// What a copy takes beyond its data where the file system records where a file's blocks lie: at
// worst, with its free room in pieces, every block an extent of its own. ext4's extent tree then
// takes a block for every 84 of them at 1 KiB blocks (340 at 4 KiB) and index blocks above those;
// ext2's and ext3's indirect blocks one for every 256 blocks at 1 KiB; XFS's block map one for
// every 59 extents at 1 KiB. One block for every kRecordsPer of the data and kRecordsBeside more
// bound them all; FAT and exFAT keep their chains in tables made with the file system.
constexpr std::uint64_t kRecordsPer = 32;
constexpr std::uint64_t kRecordsBeside = 2;

// The entries the swap makes in the stage, each of which may take an inode: the backup (a second
// name of the installed image, or a copy of it) and the download's (a second name of it, or a
// copy; none where it is moved). A second name takes an inode of its own on some file systems
// (tmpfs), none on most.
constexpr std::uint64_t kSwapEntries = 2;

// What two images are compared by at a time, and the largest compared at all: an image is a few
// hundred megabytes, and a backup past the limit is kept rather than read.
constexpr std::size_t kCompareChunk = 1 << 20;
constexpr std::uint64_t kCompareLimit = std::uint64_t{8} << 30;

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

// Whether a second name of the file `from` names (through the folder open at `from_at`, with
// `flags` as linkat takes them) can be made in the stage: tried under a name of its own, which
// goes again at once. A link refused for want of room counts as none: the swap could not make
// it either. What a killed run left under that name went with the leftovers.
bool can_link(int from_at, const char* from, int flags, int stage) {
  if (linkat(from_at, from, stage, kLinkProbe, flags) != 0) return !link_unavailable(errno) && errno != ENOSPC;
  (void)unlinkat(stage, kLinkProbe, 0);
  return true;
}

// What a run killed before the end of its swap left in the stage, once looked at.
struct Leftovers {
  std::uint64_t freed = 0;   // the bytes that what was dropped gives back
  bool backup_kept = false;  // a backup that may be the only copy of an image that ran
};

// Whether `name` in the folder open at `at` is the name the download was given.
bool own_entry(const Download& download, int at, const char* name) {
  struct stat folder, here;
  return download.parent && download.name == name && fstat(download.parent.get(), &folder) == 0 &&
         fstat(at, &here) == 0 && same_file(folder, here);
}

// Drops from the stage open at `at` what the swap would drop or overwrite anyway: the copies a
// run was writing (the backup's, the download's) and the second names it made under those names
// ahead of its swap, the name a link was tried under, a second name of the download, a link at
// the backup's name that leads nowhere, and a backup that is the installed image or a copy of it
// (a run killed before its swap put the new image in place). None of these is ever the checked
// download (`hashed`, the file of `download`) but as a second name while its own name still
// leads to it; the second name under kIncoming stays, as the swap takes the installed path from
// it. A backup of other bytes stays: after a trial cut short it is the only copy of the image
// that ran, and the swap refuses to go on over it. Folders are never taken for these files.
Leftovers drop_leftovers(const fs::path& current, const Download& download, const struct stat& hashed, int at) {
  Leftovers left;
  const auto drop = [&](const char* name, const struct stat& st) {
    // Blocks come back only when no other name holds them.
    if (unlinkat(at, name, 0) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
      left.freed += static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  struct stat st;
  const bool named = download.parent &&
                     fstatat(download.parent.get(), download.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     same_file(st, hashed);
  for (const char* name : {kPartial, kIncomingCopy, kLinkProbe, kIncoming}) {
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) || own_entry(download, at, name))
      continue;
    if (!same_file(st, hashed) || (named && name != std::string_view(kIncoming))) drop(name, st);
  }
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

// Makes the working file `name` in the stage open at `at`, which takes its inode. Fails with the
// system's error (ENOSPC where no file can be made).
Result<UniqueFd> make_working_file(int at, const char* name) {
  UniqueFd fd(openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return fail_os(errno);
  return fd;
}

// Gives the file open at `fd` the blocks of `size` bytes ahead, past its end, so that the copy
// written into it sets its size as it goes. False where the file system gives no blocks ahead;
// fails with the system's error (ENOSPC where the room is short).
Result<bool> give_blocks(int fd, off_t size) {
  int r;
  while ((r = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
  }
  if (r == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return false;
  return fail_os(errno);
}

// The largest file this process may write (`ulimit -f`, RLIMIT_FSIZE); none without a limit, or
// where the limit cannot be read (a copy past one then fails with EFBIG, SIGXFSZ being ignored).
std::optional<std::uint64_t> file_size_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// How a link the swap makes fared when it was made ahead.
enum class Linked { Made, NoRoom, Unavailable, Refused };

// Makes a second name of `from` (in the folder open at `from_at`, with `flags` as linkat takes
// them) at `name` in the stage open at `at`, ahead of the swap, into `into`. Unavailable where
// the file system or this user has no such link (link_unavailable; `copy_errors` narrows that to
// the errors after which the swap copies), NoRoom where it finds no room for it, Refused where it
// failed otherwise, which the swap's own link will too.
Linked link_ahead(int from_at, const char* from, int flags, int at, const char* name, Reservation& into,
                  bool (*copy_errors)(int)) {
  if (linkat(from_at, from, at, name, flags) == 0) {
    into = Reservation::link(at, name);
    return Linked::Made;
  }
  if (errno == ENOSPC) return Linked::NoRoom;
  return copy_errors(errno) ? Linked::Unavailable : Linked::Refused;
}

}  // namespace

Reservation::Reservation(int at, const char* name, UniqueFd fd) : at_(at), name_(name), fd_(std::move(fd)) {
  if (struct stat st; fstat(fd_.get(), &st) == 0) made_ = st;
}

Reservation Reservation::link(int at, const char* name) {
  Reservation r;
  r.at_ = at;
  r.name_ = name;
  r.linked_ = true;
  if (struct stat st; fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) r.made_ = st;
  return r;
}

Reservation::Reservation(Reservation&& other) noexcept
    : at_(other.at_),
      name_(other.name_),
      fd_(std::move(other.fd_)),
      linked_(other.linked_),
      made_(std::exchange(other.made_, std::nullopt)) {}

Reservation& Reservation::operator=(Reservation&& other) {
  if (this != &other) {
    release();
    at_ = other.at_;
    name_ = other.name_;
    fd_ = std::move(other.fd_);
    linked_ = other.linked_;
    made_ = std::exchange(other.made_, std::nullopt);
  }
  return *this;
}

Reservation::~Reservation() { release(); }

void Reservation::release() {
  fd_.reset();
  if (struct stat named; made_ && fstatat(at_, name_, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(*made_, named))
    (void)unlinkat(at_, name_, 0);
  made_.reset();
}

Result<bool> Reservation::place_link(const struct stat& file, int to_at, const char* to) {
  if (!linked_ || !made_) return false;
  struct stat named;
  if (fstatat(at_, name_, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, *made_) || !same_file(named, file)) {
    release();
    return false;
  }
  if (renameat(at_, name_, to_at, to) != 0) return fail_os(errno);
  made_.reset();
  return true;
}

// Room in the stage's file system for what the swap makes there: the copies it makes where no
// second name can be made (the backup's, and the download's where it lies on another file system;
// one on the same is moved instead) or must not be (the download's, given through a symbolic
// link), and an inode for each new entry, copy or second name. A copy larger than this process
// may write (`ulimit -f`) is refused here too: the swap's write past the limit would fail with the
// installed image moved aside or the download half copied, the application closed. What a
// killed run left there goes first, and the room it held counts as free. Where the figures show
// room for both copies with their records and an inode for each entry, nothing more is looked
// at. Else, where the room is short, a link of each is tried, to learn which copies there will
// be, and their room is taken ahead where the file system can: a file system counts its records
// of a copy's blocks on top of them (an extent block or more where the free room lies in pieces),
// which no figure it tells foresees. Where it cannot, the records are counted as kRecordsPer
// says. Where the inodes are short, every entry the swap makes is made now instead: the links
// under working names the swap renames into place, the copies' working files. Nothing of the
// installation changes here, so that an update without room is refused as a failed check is.
Result<CopyRoom> check_room(const InstallPlan& plan, const Download& download, const HeldDir& stage) {
  const int at = stage.dir.get();
  struct stat downloaded;
  if (fstat(download.fd.get(), &downloaded) != 0)
    return fail(Error::last_os().context("reading " + shown(download.path)));
  // Measured before the leftovers go: a file system may give back a removed file's blocks only
  // later (at its next commit), and what they held is counted instead.
  struct statvfs vfs;
  const std::optional<Room> told = fstatvfs(at, &vfs) == 0 ? room_of(vfs) : std::nullopt;
  const Leftovers left = drop_leftovers(plan.current, download, downloaded, at);
  // A backup that may be the only copy of an image that ran stops the swap before it copies
  // anything, with its own error: the room plays no part. A file system that tells nothing of its
  // room or its inodes is not refused for them either: the swap finds out, and a copy that finds
  // no room fails with the installed image untouched.
  if (left.backup_kept) return CopyRoom{};
  // Counted once the leftovers are gone, whose inodes come back at once; a count still short of
  // them only has the entries made ahead, which finds out for sure.
  const std::optional<std::uint64_t> inodes = fstatvfs(at, &vfs) == 0 ? free_inodes(vfs) : std::nullopt;
  const std::uint64_t unit = told ? told->block : 1;
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  if (told && __builtin_add_overflow(told->free, left.freed, &room)) room = std::numeric_limits<std::uint64_t>::max();
  // What a copy of a file takes, in whole blocks: its data, and with the file system's records.
  const auto blocks = [&](const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    return (size + unit - 1) / unit * unit;
  };
  const auto recorded = [&](std::uint64_t bytes) {
    return bytes ? bytes + (bytes / unit / kRecordsPer + kRecordsBeside) * unit : 0;
  };
  struct stat installed{};
  const bool regular = stat(plan.current.c_str(), &installed) == 0 && S_ISREG(installed.st_mode);
  std::uint64_t backup = regular ? blocks(installed) : 0;
  std::uint64_t incoming = blocks(downloaded);
  const bool room_short = told && room < recorded(backup) + recorded(incoming);
  const bool inodes_short = inodes && *inodes < kSwapEntries;
  const std::optional<std::uint64_t> limit = file_size_limit();
  const auto size_of = [](const struct stat& st) { return static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)); };
  const auto past_limit = [&](const struct stat& st) { return limit && size_of(st) > *limit; };
  const bool limit_short = (regular && past_limit(installed)) || past_limit(downloaded);
  if (!room_short && !inodes_short && !limit_short) return CopyRoom{};
  // Which of the two the swap copies; each copy's working file and each second name is an entry.
  bool backup_copied = regular, incoming_copied = true;
  std::uint64_t entries = 0;
  bool no_inode = false;
  CopyRoom taken;
  const std::string self = "/proc/self/fd/" + std::to_string(download.fd.get());
  const bool movable = download.parent && same_mount(download.parent.get(), at);
  if (inodes_short) {
    // As the swap makes them: the backup a second name of what stands at the installed path, the
    // copy only after the errors after which the swap copies it; the download a second name
    // through its descriptor, else moved where it lies on the stage's file system, else copied.
    switch (link_ahead(AT_FDCWD, plan.current.c_str(), 0, at, kPartial, taken.backup,
                       [](int e) { return e == EPERM || e == EOPNOTSUPP || e == EMLINK; })) {
      case Linked::Made: backup_copied = false; ++entries; break;
      case Linked::NoRoom: backup_copied = false; ++entries; no_inode = true; break;
      case Linked::Unavailable: break;
      case Linked::Refused: backup_copied = false; break;
    }
    if (!download.linked) {
      switch (link_ahead(AT_FDCWD, self.c_str(), AT_SYMLINK_FOLLOW, at, kIncomingCopy, taken.incoming,
                         link_unavailable)) {
        case Linked::Made: incoming_copied = false; ++entries; break;
        case Linked::NoRoom: incoming_copied = false; ++entries; no_inode = true; break;
        case Linked::Unavailable: incoming_copied = !movable; break;
        case Linked::Refused: incoming_copied = false; break;
      }
    }
  } else {
    if (backup && can_link(AT_FDCWD, plan.current.c_str(), 0, at)) backup_copied = false;
    incoming_copied = download.linked || (!can_link(AT_FDCWD, self.c_str(), AT_SYMLINK_FOLLOW, at) && !movable);
  }
  if (!backup_copied) backup = 0;
  if (!incoming_copied) incoming = 0;
  entries += (backup_copied ? 1 : 0) + (incoming_copied ? 1 : 0);
  // The largest copy past the limit; the need is shown rounded up and the limit down.
  std::uint64_t past = 0;
  if (backup_copied && past_limit(installed)) past = size_of(installed);
  if (incoming_copied && past_limit(downloaded)) past = std::max(past, size_of(downloaded));
  if (past)
    return fail(ErrorKind::FileTooLarge,
                "the install copies " + size_text(past, Rounding::Up) + " into " + shown(plan.stage_dir) +
                    ", past the file-size limit of " + size_text(*limit) +
                    " — start the application without that limit (`ulimit -f unlimited`)");
  const auto short_of_inodes = [&] {
    return fail(ErrorKind::Other, "not enough free inodes on " + shown(plan.stage_dir) + ": the install needs up to " +
                                      std::to_string(entries) + " and " + std::to_string(*inodes) +
                                      (*inodes == 1 ? " is free" : " are free"));
  };
  if (no_inode) return short_of_inodes();
  // The need is shown rounded up and the room down: the two never read as the same figure.
  const auto short_of = [&](std::uint64_t need) {
    return fail(ErrorKind::Other, "not enough free space on " + shown(plan.stage_dir) + ": the install needs " +
                                      size_text(need, Rounding::Up) + " and " + size_text(room) + " is free");
  };
  if (room_short && room < backup + incoming) return short_of(backup + incoming);
  const std::uint64_t with_records = recorded(backup) + recorded(incoming);
  // Blocks are given ahead where the room is short, while the file system gives them.
  bool ahead = room_short;
  const struct {
    bool copied;
    std::uint64_t bytes;
    const char* name;
    off_t size;
    Reservation& into;
  } copies[] = {{backup_copied, backup, kPartial, installed.st_size, taken.backup},
                {incoming_copied, incoming, kIncomingCopy, downloaded.st_size, taken.incoming}};
  for (const auto& copy : copies) {
    // An empty copy takes no room, only its inode.
    if (!copy.copied || (!inodes_short && !copy.bytes)) continue;
    if (!ahead && !inodes_short) break;
    auto fd = make_working_file(at, copy.name);
    if (!fd && fd.error().os_code() == ENOSPC)
      return inodes_short ? short_of_inodes() : short_of(std::max(with_records, room + unit));
    if (!fd) return fail(std::move(fd.error()).context("taking the room of a copy in " + shown(plan.stage_dir)));
    Reservation made(at, copy.name, std::move(*fd));
    if (ahead && copy.bytes) {
      auto given = give_blocks(made.fd(), copy.size);
      // Short of what the file system needed beyond the figures: at least a block more than there
      // is, and as much as its records were counted to take.
      if (!given && given.error().os_code() == ENOSPC) return short_of(std::max(with_records, room + unit));
      if (!given)
        return fail(std::move(given.error()).context("taking the room of a copy in " + shown(plan.stage_dir)));
      if (!*given) {
        // No blocks ahead on this file system: the records are counted instead.
        if (room < with_records) return short_of(with_records);
        ahead = false;
        if (!inodes_short) break;
      }
    }
    copy.into = std::move(made);
  }
  return taken;
}

}  // namespace wexo::updater
