// What a run killed before the end of its swap left in the stage, and the room the swap's copies
// take, looked at with the download's check, before anything of the installation changes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/error.h"
#include "base/posix.h"
#include "fs.h"
#include "image.h"
#include "install.h"

namespace wexo::updater {

// What the swap makes in the stage, taken there before the swap begins where the file system's
// figures say it may run short: the working file a copy is to be written into (with its blocks
// given to it where the room is short), or, where the inodes are, a second name of the file the
// swap links (which takes an inode of its own on some file systems, such as tmpfs). The swap
// takes it: writes into the working file and renames it, or renames the second name into place.
// Whatever the swap did not use goes with this, while its name still leads to what was made. The
// stage's descriptor `at` and the text `name` (one of the stage's working names, a constant) are
// held, not copied: both must outlive it.
class Reservation {
 public:
  Reservation() = default;
  // The working file `name` in the stage open at `at`, open for writing on `fd`.
  Reservation(int at, const char* name, UniqueFd fd);
  // The second name `name` made in the stage open at `at`.
  static Reservation link(int at, const char* name);
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other);
  ~Reservation();
  // The working file, open for writing; none where no room was taken, or once taken. Whoever
  // takes it closes it when the copy is written: an image open for writing cannot be started.
  UniqueFd take() { return std::move(fd_); }
  // The working file while it is held here.
  int fd() const { return fd_.get(); }
  // Renames the second name made ahead to `to` in the folder open at `to_at`, where it still
  // leads to `file`: true once done. False where no second name was made, or where it no longer
  // leads to `file` (it goes then). Fails with the system's error, the second name left.
  Result<bool> place_link(const struct stat& file, int to_at, const char* to);

 private:
  void release();

  int at_ = -1;
  const char* name_ = nullptr;
  UniqueFd fd_;
  bool linked_ = false;
  std::optional<struct stat> made_;  // the file, to know it again
};

// What the swap makes in the stage, taken ahead: the backup's, and the download's.
struct CopyRoom {
  Reservation backup;
  Reservation incoming;
};

Result<CopyRoom> check_room(const InstallPlan& plan, const Download& download, const HeldDir& stage);

}  // namespace wexo::updater
