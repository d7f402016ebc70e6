#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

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

bool present(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Whether the folder `dir` is `stage` (a device and inode) or lies below it.
bool within(const fs::path& dir, const struct stat& stage) {
  UniqueFd at(open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!at || fstat(at.get(), &st) != 0) return false;
  for (;;) {
    if (st.st_dev == stage.st_dev && st.st_ino == stage.st_ino) return true;
    UniqueFd up(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st;
    if (!up || fstat(up.get(), &up_st) != 0) return false;
    if (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino) return false;  // the root
    at = std::move(up);
    st = up_st;
  }
}

// Whether the stage directory is the folder of the installed image or one above it, by the path
// given or by the file it leads to: the stage directory is removed with everything in it on
// several roads, and would take the application with it.
bool stage_holds_installed(const InstallPlan& plan) {
  struct stat stage;
  if (stat(plan.stage_dir.c_str(), &stage) != 0) return false;
  if (within(plan.current.parent_path(), stage)) return true;
  std::error_code ec;
  fs::path real = fs::canonical(plan.current, ec);
  return !ec && within(real.parent_path(), stage);
}

// Removes the stage directory unless it holds the backup: after a failed restore that backup is
// the only copy of the installed application.
void remove_stage(const InstallPlan& plan) {
  fs::path backup = plan.stage_dir / kBackupName;
  struct stat st;
  if (lstat(backup.c_str(), &st) == 0) {
    log_line(plan.log_path, "keeping " + shown(plan.stage_dir) + ": it holds " + shown(backup));
    return;
  }
  (void)remove_path(plan.stage_dir);
}

// The failure end of the swap, and of a refusal before anything: the application stays closed.
Outcome<void> fail_swap(const InstallPlan& plan, const std::string& error) {
  report_outcome(plan.result_file, plan.log_path, plan.version, error);
  log_line(plan.log_path, error);
  return std::unexpected(error);
}

// Keeps the installed image at `backup` while it stays at its own path: as a second name where
// the file system allows one, else as a whole copy (a file system without hard links, such as
// FAT, or an image the kernel's protected hard links keep this user from linking, where the swap
// by renames used to work). The copy is written under another name and renamed, so a kill leaves
// a whole backup or none. Fails with the errno text.
Outcome<void> keep_backup(const fs::path& current, const fs::path& backup) {
  if (link(current.c_str(), backup.c_str()) == 0) return {};
  int e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) return std::unexpected(sys_text(e));
  auto from = open_regular(current);
  if (!from) return std::unexpected(sys_text(e));
  struct stat st;
  if (fstat(from->get(), &st) != 0) return std::unexpected(sys_text(errno));
  fs::path partial = backup;
  partial += ".partial";
  (void)unlink(partial.c_str());
  UniqueFd to(open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!to) return std::unexpected(sys_text(errno));
  auto copied = [&]() -> int {
    if (auto c = copy_contents(from->get(), to.get()); !c) return c.error().os_code().value_or(EIO);
    if (fchmod(to.get(), st.st_mode & 07777) != 0 || fsync(to.get()) != 0) return errno;
    return 0;
  }();
  if (copied == 0 && rename(partial.c_str(), backup.c_str()) != 0) copied = errno;
  if (copied != 0) {
    (void)unlink(partial.c_str());
    return std::unexpected(sys_text(copied));
  }
  return {};
}

Outcome<void> check_download(const InstallPlan& plan) {
  if (auto r = verify_archive(plan.archive, plan.checksums, plan.asset_name); !r) return r;
  return verify_update(plan.archive, plan.stage_dir, plan.version);
}

}  // namespace

Outcome<void> verify_archive(const fs::path& archive, const fs::path& checksums, std::string_view asset) {
  // The image is opened first, as only a regular file; it is hashed as it is read rather than held
  // whole, and only once the list has an entry for it.
  auto fd = open_regular(archive);
  if (!fd) return std::unexpected(fd.error());
  auto list = read_file(checksums, kChecksumListLimit);
  if (!list) return std::unexpected(list.error());
  std::string_view text = list->text();
  if (!unicode::is_valid_utf8(text))
    return std::unexpected("reading " + shown(checksums) + ": stream did not contain valid UTF-8");
  auto expected = checksums::expected_digest(text, asset);
  if (!expected) return std::unexpected(checksums::to_string(expected.error()));
  auto digest = checksums::sha256_fd(fd->get());
  if (!digest && digest.error().reading) return std::unexpected("reading " + shown(archive) + ": " + digest.error().text);
  if (!digest) return std::unexpected(checksums::to_string(checksums::Unhashed{std::string(asset), digest.error().text}));
  if (auto r = checksums::match(asset, *expected, *digest); !r) return std::unexpected(checksums::to_string(r.error()));
  return {};
}

Outcome<void> launch_app(const fs::path& image) {
  // A bare file name is the file in the working directory, never one found through PATH.
  core::proc::Command command(image.native().find('/') == std::string::npos ? "./" + image.native() : image.native());
  command.in = core::proc::Stdio::null();
  command.out = core::proc::Stdio::null();
  command.err = core::proc::Stdio::null();
  auto child = core::proc::spawn(command);
  if (!child) return std::unexpected("launching " + shown(image) + ": " + child.error().root_message());
  sleep_ms(1000);
  auto status = child->try_wait();
  if (!status) return std::unexpected("checking the relaunched app: " + status.error().root_message());
  if (*status) return std::unexpected("the relaunched app exited immediately with " + (*status)->to_string());
  return {};
}

Outcome<void> install(const InstallPlan& plan) {
  if (stage_holds_installed(plan))
    return fail_swap(plan, "the stage directory " + shown(plan.stage_dir) + " holds the installed AppImage " +
                               shown(plan.current) + "; refusing to stage the update there");
  // Held to the end; the log and the outcome file are left to the updater that holds it.
  auto lock = lock_stage(plan.stage_dir);
  if (!lock) return std::unexpected(lock.error());
  wait_for_parent(plan.parent_pid);
  log_line(plan.log_path, kReverifying);
  if (auto checked = check_download(plan); !checked) {
    log_line(plan.log_path, checked.error());
    remove_stage(plan);
    report_outcome(plan.result_file, plan.log_path, plan.version, checked.error());
    (void)launch_app(plan.current);
    return checked;
  }

  log_line(plan.log_path, "replacing " + shown(plan.current));
  fs::path backup = plan.stage_dir / kBackupName;
  if (present(backup)) return fail_swap(plan, "the update staging backup already exists: " + shown(backup));
  // A link that leads nowhere at the backup's name holds no image (an earlier updater kept an
  // installed relative link as itself and left it dangling in a kept stage): it goes, as a
  // rename into that name would replace it, rather than stop every later update.
  if (struct stat left; lstat(backup.c_str(), &left) == 0 && S_ISLNK(left.st_mode)) (void)unlink(backup.c_str());
  struct stat st;
  mode_t mode = stat(plan.current.c_str(), &st) == 0 ? ((st.st_mode & 07777) | 0700) : 0755;
  if (chmod(plan.archive.c_str(), mode) != 0)
    return fail_swap(plan, "setting the mode of " + shown(plan.archive) + ": " + sys_text(errno));
  // The backup is kept beside the installed image, and the new image then takes the installed
  // path in one rename: killed at any moment, the updater leaves a whole image there.
  if (auto kept = keep_backup(plan.current, backup); !kept)
    return fail_swap(plan, "moving the current AppImage aside: " + kept.error());
  if (rename(plan.archive.c_str(), plan.current.c_str()) != 0) {
    std::string error = "putting the staged AppImage in place: " + sys_text(errno);
    // The installed image never left its path: only its second name goes, then the stage (which
    // is kept should that name remain).
    (void)unlink(backup.c_str());
    remove_stage(plan);
    return fail_swap(plan, error);
  }

  auto launched = launch_app(plan.current);
  if (launched) {
    // The backup is what stood at the installed path, a symbolic link included: the link goes,
    // never what it leads to.
    (void)remove_below(plan.stage_dir, kBackupName);
    remove_stage(plan);
    report_outcome(plan.result_file, plan.log_path, plan.version, std::nullopt);
    return {};
  }
  const std::string& l = launched.error();
  // Back in one rename too, over the image that failed, which stays should that rename fail.
  if (rename(backup.c_str(), plan.current.c_str()) != 0) {
    std::string error = l + "; restoring the previous image: " + sys_text(errno);
    report_outcome(plan.result_file, plan.log_path, plan.version, error);
    log_line(plan.log_path, error);
    return std::unexpected(error);
  }
  remove_stage(plan);
  report_outcome(plan.result_file, plan.log_path, plan.version, l);
  (void)launch_app(plan.current);
  log_line(plan.log_path, l);
  return std::unexpected(l);
}

}  // namespace wexo::updater
