// What a run killed before the end of its swap left in the stage, and the room the swap's copies
// take, looked at with the download's check, before anything of the installation changes.
#pragma once

#include "base/error.h"
#include "fs.h"
#include "image.h"
#include "install.h"

namespace wexo::updater {

Result<void> check_room(const InstallPlan& plan, const Download& download, const HeldDir& stage);

}  // namespace wexo::updater
