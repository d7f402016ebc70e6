#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/posix.h"
#include "base/unicode.h"
#include "checksums.h"
#include "folder_lock.h"
#include "image.h"
#include "launch.h"
#include "outcome.h"
#include "rights.h"
#include "room.h"
#include "stage.h"
#include "swap.h"

namespace wexo::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReverifying = "re-verifying the staged wexo update";

// What the check found of the downloads a failed update keeps in the stage: each is kept unless
// its bytes were found not to be the release's.
struct Refuted {
  bool download = false;  // the download given
  bool incoming = false;  // the one a run kept in the stage under kIncoming
  bool stood_in = false;  // the one under kIncoming took the place of the download given
};

// A download kept in the stage: its path as the log shows it, and its entry there (a file, or the
// link the download was given as), to know it among the rest.
struct KeptDownload {
  fs::path path;
  struct stat entry;
};

// The download given, where a file lies at its path in the stage or in a folder below it (by the
// path given or by the file it leads to); none elsewhere.
std::optional<KeptDownload> download_in_stage(const InstallPlan& plan, const struct stat& staged) {
  for (const Place& place : places_of(plan.archive)) {
    struct stat st;
    if (fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        lies_within(place.folder.get(), staged))
      return KeptDownload{plan.archive, st};
  }
  return std::nullopt;
}

// The one download the stage keeps on a road where nothing was installed, if any: the one this
// run's check worked on (the download given, or the one a run kept under kIncoming where that
// stood in for it), else the other one, each only where it lies in the stage and the check did
// not find its bytes are not the release's.
std::optional<KeptDownload> kept_download(const InstallPlan& plan, const HeldDir& stage, const Refuted& refuted) {
  const int at = stage.dir.get();
  const auto incoming = [&]() -> std::optional<KeptDownload> {
    struct stat st;
    if (refuted.incoming || fstatat(at, kIncoming, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      return std::nullopt;
    return KeptDownload{plan.stage_dir / kIncoming, st};
  };
  const auto given = [&]() -> std::optional<KeptDownload> {
    struct stat staged;
    if (refuted.download || fstat(at, &staged) != 0) return std::nullopt;
    return download_in_stage(plan, staged);
  };
  std::optional<KeptDownload> kept = refuted.stood_in ? incoming() : given();
  return kept ? kept : refuted.stood_in ? given() : incoming();
}

// Removes the stage directory unless it holds the backup (after a failed restore that backup is
// the only copy of the installed application) or, on the roads where nothing was installed
// (`keep`), a download: the one a run kept under kIncoming (moved in where no second name of it
// could be made, and not moved back), or the one given, in the stage or below it. A download is
// never the stage's to remove, until the check found its bytes are not the release's: a kept one
// stays through every failure until an install from it succeeds. The stage keeps one download at
// most (kept_download), and nothing else: older downloads that failed runs kept there under other
// names go, and so does what the check extracted, so that failures never pile images up there.
void remove_stage(const InstallPlan& plan, const HeldDir& stage, const Refuted* keep = nullptr) {
  const auto keeping = [&](const fs::path& kept) {
    log_line(plan.log_path, "keeping " + shown(plan.stage_dir) + ": it holds " + shown(kept));
  };
  struct stat st;
  if (stage.dir && fstatat(stage.dir.get(), kBackup, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    keeping(plan.stage_dir / kBackupName);
    return;
  }
  if (stage.dir && keep) {
    if (std::optional<KeptDownload> kept = kept_download(plan, stage, *keep)) {
      keeping(kept->path);
      (void)empty_dir_but(stage, kept->entry);
      return;
    }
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
// installation has changed, the stage goes (unless it holds a backup, or a download the check
// did not refute: `refuted`), and the application the installed image is comes back.
Result<void> fail_check(const InstallPlan& plan, const HeldDir& stage, Error error, const Refuted& refuted) {
  const std::string text = error.to_string();
  log_line(plan.log_path, text);
  remove_stage(plan, stage, &refuted);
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

// The check of the download against the checksum list, as verify_archive makes it; `refuted`
// says whether it failed for the download's bytes, which are not the release's (rather than for
// the list, or a read).
Result<checksums::Digest> check_against_list(const Download& archive, const fs::path& checksums,
                                             std::string_view asset, bool& refuted) {
  refuted = false;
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
  if (auto r = checksums::match(asset, *expected, *digest); !r) {
    refuted = true;
    return fail(checksums::to_error(r.error()));
  }
  return *digest;
}

// Why the checked download must not be installed, if it must not: it is the installed image (the
// same file, by its device and inode: given by the installed path, through a linked folder or a
// link to it, or the installed path a link to it). The swap would rename it over itself, then
// remove the download's name, which is the installed image's, or keep as the backup a link that
// leads to it. Found before anything changes; fails with the refusal.
Result<void> check_not_installed(const Download& download, const InstallPlan& plan) {
  struct stat mine, installed;
  if (fstat(download.fd.get(), &mine) != 0) return fail(Error::last_os().context("reading " + shown(download.path)));
  if (stat(plan.current.c_str(), &installed) != 0 || !same_file(mine, installed)) return {};
  return fail(ErrorKind::InvalidInput, "the download " + shown(download.path) + " is the installed AppImage " +
                                           shown(plan.current) +
                                           "; refusing to install it over itself — give the download a path of its own");
}

// The checks of the download, all made through one open file: the one that is then installed.
// Where the file at the download's path fails them for its own sake (it is gone or cannot be
// opened, or its bytes are not the release's: a run killed as it moved the download back may have
// left an empty file there), the one a run kept in the stage takes its place when it passes the check
// against the checksum list; anything else there is no download of this release, and the
// download's own error stands. `refuted` tells which of the two the check found not to be the
// release's. A download given inside the stage under a name the install works with leaves that
// name before the image extracts its entries there. A download that is the installed image is
// refused (check_not_installed) before the check changes its mode or extracts from it.
Result<Checked> check_download(const InstallPlan& plan, const HeldDir& stage, Refuted& refuted) {
  auto opened = open_download(plan.archive);
  Result<checksums::Digest> digest =
      opened ? check_against_list(*opened, plan.checksums, plan.asset_name, refuted.download) : fail(opened.error());
  if (!opened || refuted.download) {
    if (std::optional<Download> stranded = stranded_download(stage)) {
      if (auto d = check_against_list(*stranded, plan.checksums, plan.asset_name, refuted.incoming)) {
        opened = std::move(*stranded);
        digest = *d;
        refuted.stood_in = true;
      }
    }
  }
  Download download = WEXO_TRY(std::move(opened));
  const checksums::Digest hashed = WEXO_TRY(std::move(digest));
  WEXO_TRY_VOID(check_not_installed(download, plan));
  WEXO_TRY_VOID(leave_working_names(download, stage));
  WEXO_TRY_VOID(verify_update(download, stage, plan.version));
  return Checked{std::move(download), hashed};
}

}  // namespace

Result<checksums::Digest> verify_archive(const Download& archive, const fs::path& checksums, std::string_view asset) {
  bool refuted = false;
  return check_against_list(archive, checksums, asset, refuted);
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
  if (auto placed = check_download_place(plan.archive, stage, false); !placed)
    return refuse(plan, std::move(placed.error()));
  if (auto proc = check_proc(); !proc) return refuse(plan, std::move(proc.error()));
  wait_for_parent(plan.parent_pid);
  log_line(plan.log_path, kReverifying);
  Refuted refuted;
  // One install of an image at a time, from its check to the end of the new image's first second.
  auto installing = lock_installation(plan);
  if (!installing) return fail_check(plan, stage, std::move(installing.error()), refuted);
  auto checked = check_download(plan, stage, refuted);
  if (!checked) return fail_check(plan, stage, std::move(checked.error()), refuted);
  // The room and the inodes of what the swap makes, taken here where the file system can: too
  // little of either ends the update as a failed check does, and the download stays.
  auto room = check_room(plan, checked->download, stage);
  if (!room) return fail_check(plan, stage, std::move(room.error()), refuted);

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
  if (auto kept = keep_backup(plan.current, stage, std::move(room->backup)); !kept)
    return fail_swap(plan, std::move(kept.error()).context("moving the current AppImage aside"));
  if (auto placed = put_in_place(*checked, plan.asset_name, stage, plan.current, std::move(room->incoming)); !placed) {
    Error error = std::move(placed.error()).context("putting the staged AppImage in place");
    // The installed image never left its path: only its second name goes, then the stage (which
    // is kept should that name remain, or should the download be in it). A download moved into
    // the stage that could not go back is there, and the error says so; a file that took its
    // place after the check (its name taken by another before the move, or the file in the stage
    // replaced) is kept there all the same, and the error says it was never checked.
    (void)unlinkat(at, kBackup, 0);
    if (struct stat in; fstatat(at, kIncoming, &in, AT_SYMLINK_NOFOLLOW) == 0) {
      struct stat hashed;
      const fs::path kept = plan.stage_dir / kIncoming;
      const bool checked_file = fstat(checked->download.fd.get(), &hashed) == 0 && same_file(in, hashed);
      error = Error(error.kind(), error.to_string() + (checked_file ? "; the download is kept at " + shown(kept)
                                                                    : "; the file kept at " + shown(kept) +
                                                                          " replaced the download after its check "
                                                                          "and was not checked"));
    }
    remove_stage(plan, stage, &refuted);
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
