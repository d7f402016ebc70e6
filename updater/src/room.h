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

// The room of one copy the swap will write, taken in the stage before the swap begins: the
// working file the copy is to be written into, with its blocks given to it. The swap takes it,
// writes into it and renames it; a file the swap did not use goes with this, while its name still
// leads to it.
class Reservation {
 public:
  Reservation() = default;
  Reservation(int at, const char* name, UniqueFd fd);
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other);
  ~Reservation();
  // The working file, open for writing; none where no room was taken, or once taken. Whoever
  // takes it closes it when the copy is written: an image open for writing cannot be started.
  UniqueFd take() { return std::move(fd_); }

 private:
  void release();

  int at_ = -1;
  const char* name_ = nullptr;
  UniqueFd fd_;
  std::optional<struct stat> made_;  // the file, to know it again
};

// The rooms of the backup's copy and of the download's, each where the swap will write one and
// the file system gives a file its blocks ahead.
struct CopyRoom {
  Reservation backup;
  Reservation incoming;
};

Result<CopyRoom> check_room(const InstallPlan& plan, const Download& download, const HeldDir& stage);

}  // namespace wexo::updater
