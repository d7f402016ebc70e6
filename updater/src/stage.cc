#include "stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>

#include "base/posix.h"

namespace wexo::updater {
namespace fs = std::filesystem;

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
  if (lies_within(plan.current.parent_path(), st) || (!ec && lies_within(real.parent_path(), st)))
    return refused("holds the installed AppImage " + shown(plan.current));
  return {};
}

// The extraction clears each entry's path below the folder before the image writes it there, and
// the image writes over whatever else it finds: a download in that folder is compared as the
// folder it lies in, by its device and inode, whatever path leads there. A link at the folder's
// name is no folder the image extracts into: the clearing removes the link itself.
Result<void> check_download_place(const fs::path& archive, const HeldDir& stage, bool as_named) {
  if (!stage.dir) return {};
  const fs::path extracted = stage.path / kExtractedRoot;
  struct stat root, staged;
  const bool folder = fstatat(stage.dir.get(), kExtractedRoot.data(), &root, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(root.st_mode);
  if ((!folder && !as_named) || fstat(stage.dir.get(), &staged) != 0) return {};
  for (const Place& place : places_of(archive)) {
    struct stat here;
    const bool inside = folder && lies_within(place.folder.get(), root);
    const bool named = as_named && place.name == kExtractedRoot && fstat(place.folder.get(), &here) == 0 &&
                       same_file(here, staged);
    if (inside || named)
      return fail(ErrorKind::InvalidInput,
                  "the download " + shown(archive) + (named ? " is " : " lies in ") + shown(extracted) +
                      ", where the image extracts its entries; refusing to stage the update there");
  }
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

// A download given inside the stage under one of the names the install makes and removes there
// would be removed by the install itself, or overwritten by the image's extraction: it takes the
// name that a download moved into the stage has there, which nothing removes while it names the
// checked download. A file under that name that is not the download is what a killed run left,
// which the swap would drop anyway. Where the download cannot move, the check fails, and nothing
// of the installation has changed.
Result<void> leave_working_names(Download& download, const HeldDir& stage) {
  if (!stage.dir || !download.parent || std::ranges::find(kWorkingNames, download.name) == std::end(kWorkingNames))
    return {};
  const int at = stage.dir.get();
  struct stat folder, staged, mine, named;
  if (fstat(download.parent.get(), &folder) != 0 || fstat(at, &staged) != 0 || !same_file(folder, staged) ||
      fstat(download.fd.get(), &mine) != 0 ||
      fstatat(at, download.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, mine))
    return {};
  const fs::path moved = stage.path / kIncoming;
  // A second name the download already has there does as well.
  const bool there = fstatat(at, kIncoming, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, mine);
  if (!there) {
    if (fstatat(at, kIncoming, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(named.st_mode))
      (void)unlinkat(at, kIncoming, 0);
    if (auto done = move_no_replace(at, download.name.c_str(), at, kIncoming); !done)
      return fail(std::move(done.error()).context("moving " + shown(download.path) + " to " + shown(moved)));
  }
  download.path = moved;
  download.name = kIncoming;
  return {};
}

}  // namespace wexo::updater
